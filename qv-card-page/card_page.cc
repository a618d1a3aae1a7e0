/*
 * The page is compiled in as static bytes, so the returned view stays valid throughout the
 * program.
 */
#include "qv-card-page/card_page.h"

namespace qv::card {

namespace {
constexpr unsigned char kPage[] = {
#include "qv-card-page/result_card.inc"
};
}  // namespace

std::string_view page_template() { return std::string_view(reinterpret_cast<const char*>(kPage), sizeof kPage); }

}  // namespace qv::card
