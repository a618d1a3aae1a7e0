/*
 * Turns a description into a source file in one pass: write as text, check, read as a strategy,
 * generate, name, store. A failing step returns its error at once, and since the file is written
 * last, a refused description leaves no file behind.
 */
#include "quorvel-engine/export/export_job.h"

#include <fmt/format.h>

#include "qv-export/export.h"
#include "qv-json/writer.h"
#include "qv-strategy/canonical.h"
#include "qv-strategy/reader.h"
#include "quorvel-engine/export/export_name.h"
#include "quorvel-engine/export/export_write.h"
#include "quorvel-engine/export/ir_text_check.h"

namespace qv::exports {

Result<> export_job(const json::Value& ir, const Language& language, const std::string& root) {
  std::string text = json::write(ir);
  // Measures the text as written out again here, not as the client sent it. Exactly 1,048,576
  // bytes still passes.
  if (text.size() > kMaxIrBytes) return std::unexpected(invalid_params("the IR is larger than 1 MB"));
  if (auto ok = check_ir_strings(ir); !ok) return std::unexpected(std::move(ok.error()));
  auto strategy = ir::from_json(text);
  if (!strategy) return std::unexpected(invalid_params("bad IR: " + strategy.error().text()));
  auto code = exporter::export_code(*strategy, language.name);
  if (!code) return std::unexpected(RpcError::make(code::export_refused, "not_exportable", code.error().text()));
  std::string hash = ir::ir_hash(*strategy);
  // The same name, hash start and language give the same file name, so a repeated export lands on
  // the earlier file.
  std::string file_name = fmt::format("{}-{}{}", name_slug(strategy->name()), hash.substr(0, 8), language.extension);
  // The reply's byte count includes this added line.
  std::string content = with_verdict(*code, language.comment);
  auto replaced = write_export(root, file_name, content);
  if (!replaced) return std::unexpected(std::move(replaced.error()));
  return json::Object{
      {"path", fmt::format("{}/{}", "exports", file_name)},
      {"language", std::string(language.name)},
      {"ir_hash", hash},
      {"bytes", json::Value(static_cast<unsigned long long>(content.size()))},
      {"replaced", *replaced},
      {"verdict", std::string(kVerdict)},
  };
}

}  // namespace qv::exports
