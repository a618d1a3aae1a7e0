// The result card of a validated run: the engine renders the page with the
// run's card data in it (card.render); the tool server saves it as
// `.quorvel/cards/<run id>.html` in the project and names it in the reply
// (`card`), so that the agent hands it to its host's html_render tool.
// Nothing here fails a tool call: any problem only leaves the card out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qv-json/value.h"

namespace qv::mcp {

class Lab;

namespace card {

inline constexpr int kHeight = 560;

// The rendered page, or nothing when the engine could not render it.
std::optional<std::string> render(Lab& lab, const std::string& root, std::string_view run_id);

// Saves the page and sets view.card on success.
void attach(json::Object& view, Lab& lab, const std::string& root, std::string_view run_id);

// Saves a rendered page into the project's cards folder, through a
// temporary file created new, synced and renamed once (the folder synced
// after), and sets view.card.
void attach_page(json::Object& view, const std::string& root, std::string_view run_id, std::string_view page);

// The next hint, led by the request to show the card when the view has one;
// `where` names the view in the reply ("result" or "result.validation").
json::Value lead_next(const json::Value& view, std::string_view where, json::Value next);

}  // namespace card
}  // namespace qv::mcp
