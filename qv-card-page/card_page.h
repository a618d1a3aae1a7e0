// The result card page: one self-contained HTML file, shared by the engine,
// which writes a run's card data into it, and by the tool server, which
// serves it with its data marker in place.
#pragma once

#include <string_view>

namespace qv::card {

std::string_view page_template();

}  // namespace qv::card
