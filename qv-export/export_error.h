// ExportError — why the exporter produced no file: the description is
// invalid, the target cannot express it, or the language is unknown. Its
// text is what the user is shown.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "qv-strategy/error.h"

namespace qv::exporter {

struct ExportError {
  struct Invalid {
    error::StrategyError error;
  };
  struct NotExpressible {
    std::string target;
    std::vector<std::string> problems;
  };
  struct UnknownLanguage {
    std::string name;
  };
  std::variant<Invalid, NotExpressible, UnknownLanguage> v;

  static ExportError invalid(error::StrategyError e);
  static ExportError not_expressible(std::string target, std::vector<std::string> problems);
  static ExportError unknown_language(std::string name);

  std::string text() const;
};

}  // namespace qv::exporter
