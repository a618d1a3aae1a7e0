/*
 * Checks the JSON that journal errors become on the wire: each case builds an error, maps it and
 * compares the written text as a whole.
 */
#include "quorvel-engine/core/journal_error.h"

#include <gtest/gtest.h>

#include "qv-json/writer.h"

namespace qv::gate {
namespace {

TEST(JournalErrorAnswer, EachVariantAnswersWithItsCodeKindAndText) {
  struct Case {
    JournalError error;
    const char* wire;
  };
  // Since whole texts are compared, the order of the keys counts as well. Five cases share the
  // code -32033 and are told apart by kind, except that io_text and parquet share io_error too.
  // The not_found, parquet and busy cases also show words that the error's display text puts
  // around the given detail.
  const Case cases[] = {
      {JournalError::invalid("bad note"),
       R"({"code":-32602,"message":"bad note","data":{"kind":"invalid"}})"},
      {JournalError::not_found("abc"),
       R"({"code":-32602,"message":"no run with id \"abc\" in the journal","data":{"kind":"not_found"}})"},
      {JournalError::io_text("failed to write whole buffer"),
       R"({"code":-32033,"message":"failed to write whole buffer","data":{"kind":"io_error"}})"},
      {JournalError::parquet("bad magic"),
       R"({"code":-32033,"message":"parquet: bad magic","data":{"kind":"io_error"}})"},
      {JournalError::validate("chain broken"),
       R"({"code":-32033,"message":"chain broken","data":{"kind":"validate_error"}})"},
      {JournalError::busy("lock held"),
       R"({"code":-32014,"message":"journal is busy: lock held","data":{"kind":"busy"}})"},
      {JournalError::unsafe("a link"),
       R"({"code":-32033,"message":"a link","data":{"kind":"unsafe"}})"},
      {JournalError::too_large("over the cap"),
       R"({"code":-32033,"message":"over the cap","data":{"kind":"too_large"}})"},
  };
  for (const auto& c : cases) {
    RpcError e = journal_error(c.error);
    EXPECT_EQ(json::write(e.to_json()), c.wire);
  }
}

}  // namespace
}  // namespace qv::gate
