/*
 * Reads a project's price file, parses it into columns, builds a dataset from them and turns
 * failures into request errors. A fresh read goes from the gate to parse, which makes the table,
 * and on to parse_table, which makes the dataset. data_load answers a summary and puts its read in
 * the shared KeptLoad slot; load_for_run looks in that slot first and skips the file's bytes when
 * the stamp is unchanged. Stamps are taken before and after the read on one open descriptor, so a
 * file that changes meanwhile is still answered but not kept.
 */
#include "quorvel-engine/data/data_load.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include "qv-data/loaders/load.h"
#include "qv-data/quality/quality.h"
#include "qv-data/time/timestamp.h"
#include "quorvel-engine/core/gate.h"
#include "quorvel-engine/core/params.h"
#include "quorvel-engine/project/project_open.h"

namespace qv::lab {

namespace {

// Compared with what norm_column returns, so an entry must be in that form: lower case, pieces
// joined by one underscore. An entry written "Strike Price" would match nothing.
constexpr std::array<std::string_view, 5> kStrikeNames = {"strike", "strike_pr", "strike_px", "strikeprice",
                                                          "strike_price"};
// Joined and split spellings are both listed because norm_column keeps them apart: "PutCall"
// becomes "putcall", "Put Call" becomes "put_call". No name is also in kStrikeNames, so one column
// cannot supply both halves of a refusal.
constexpr std::array<std::string_view, 22> kChainMarkers = {
    "iv",          "expiry",      "callput",       "putcall",         "cp_flag",           "exp_date",
    "opt_type",    "call_put",    "put_call",      "impl_vol",        "expiry_dt",         "expiration",
    "expirydate",  "optiontype",  "option_typ",    "expiry_date",     "option_type",       "implied_vol",
    "expirationdate", "expiration_date", "impliedvolatility", "implied_volatility"};

const quality::Limits kLabLimits{.outlier_sigma = 10.0, .stale_run = 5, .gap_factor = 3.0};

// Letter numbers and other numbers count beside the decimal digits, so "iv²" stays whole and is
// not cut down to "iv", which is a chain marker.
bool alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Goes by the order of the file's columns, not of the set, and gives back the file's own spelling
// for the error text. The pointer reaches into `names`, so it holds only while that vector is
// alive and unchanged.
template <std::size_t N>
const std::string* first_named(const std::vector<std::string>& names, const std::array<std::string_view, N>& set) {
  for (const auto& name : names) {
    const std::string normal = norm_column(name);
    if (std::find(set.begin(), set.end(), normal) != set.end()) return &name;
  }
  return nullptr;
}

RpcError data_invalid(std::string_view path, const DataError& error) {
  return RpcError::with_path(code::data_refused, "data_invalid", fmt::format("{}: {}", path, error.message), path);
}

RpcError options_chain(std::string_view path, const std::string& strike, const std::string& marker) {
  RpcError e = RpcError::with_path(
      code::data_refused, "options_chain",
      fmt::format("{} looks like an option chain (columns {}, {}); Quorvel cannot test option chains yet", path,
                  strike, marker),
      path);
  // Appended after the members with_path put in, which gives the order kind, path, columns.
  e.data.push_back("columns", json::Array{strike, marker});
  return e;
}

json::Value bar_time(const frame::Frame& f, std::size_t row) {
  // A row past the end gives JSON null instead of reading outside the index.
  if (row >= f.index.values.size()) return json::Value();
  return time::fmt_timestamp(f.index.values[row], f.index.tz);
}

json::Value symbols_json(const Dataset& dataset) {
  json::Array out;
  for (const auto& [symbol, f] : dataset.frames) {
    json::Array fields;
    for (const auto& [name, values] : f.columns) fields.emplace_back(name);
    // A symbol without rows answers null for start and end. Testing rows first also keeps rows - 1
    // from wrapping round to the largest size_t.
    const std::size_t rows = f.index.values.size();
    out.push_back(json::Object{
        {"symbol", symbol},
        {"rows", json::Value(static_cast<unsigned long long>(rows))},
        {"fields", std::move(fields)},
        {"start", rows == 0 ? json::Value() : bar_time(f, 0)},
        {"end", rows == 0 ? json::Value() : bar_time(f, rows - 1)},
    });
  }
  return out;
}

// `ok` turns false at the first finding that blocks a run and stays false; an empty list, or one
// with only milder findings, gives true.
json::Value quality_json(const std::vector<quality::Finding>& findings) {
  bool ok = true;
  json::Array out;
  for (const auto& finding : findings) {
    // Rows out of time order block a run whatever severity the finding carries.
    const bool blocks = finding.severity == "error" || finding.code == "non_monotonic";
    ok = ok && !blocks;
    json::Value shown = finding.serialize();
    // Only the serialized copy gets the new message; the finding that data_load keeps afterwards
    // is untouched. The result of find is dereferenced unchecked, so serialize() has to write a
    // "message" member.
    if (finding.code == "non_monotonic")
      *shown.as_object().find("message") = fmt::format(
          "Rows are not in time order ({} step(s) go back in time). A backtest is refused until they are in order.",
          finding.count);
    shown.as_object().push_back("blocks_run", blocks);
    out.push_back(std::move(shown));
  }
  return json::Object{{"ok", ok}, {"findings", std::move(out)}};
}

// The option-chain refusal of a table with these columns, if any.
std::optional<RpcError> chain_refusal(std::string_view path, const std::vector<std::string>& names) {
  // Both halves are needed: a strike column alone, or an expiry column alone, passes.
  if (const std::string* strike = first_named(names, kStrikeNames))
    if (const std::string* marker = first_named(names, kChainMarkers)) return options_chain(path, *strike, *marker);
  return std::nullopt;
}

// The load's steps after the read of the file's columns.
Result<Loaded> parse_table(std::string_view path, std::string sha256, std::shared_ptr<const table::Table> table,
                           bool refuse_option_chains) {
  // Looks only at column names and comes before load_table, so a chain is reported as
  // options_chain even when its rows would also fail to load.
  if (refuse_option_chains)
    if (auto refused = chain_refusal(path, table->names)) return std::unexpected(std::move(*refused));
  loaders::LoadOptions options;
  // The symbol comes from the file name: "SPY.daily.csv" gives "SPY.daily".
  options.symbol = loaders::stem(path);
  auto dataset = loaders::load_table(*table, options, std::string(path));
  if (!dataset) return std::unexpected(data_invalid(path, dataset.error()));
  return Loaded{std::move(sha256), std::move(*dataset), std::move(table)};
}

// The load's steps after the read.
Result<Loaded> parse(std::string_view path, gate::ReadOnce read, bool refuse_option_chains) {
  loaders::LoadOptions options;
  // The caps apply here, while the bytes become columns, so parse_table never sees a table that
  // went over them.
  auto table = loaders::read_table_bytes(read.bytes, path, options.mapping, loaders::kRowCap, loaders::kColumnCap);
  if (!table) return std::unexpected(data_invalid(path, table.error()));
  return parse_table(path, std::move(read.sha256), std::make_shared<const table::Table>(std::move(*table)),
                     refuse_option_chains);
}

}  // namespace

// "  STRIKE__PRICE  " gives "strike_price": the outer spaces and the second underscore meet an
// empty piece, which flush ignores, so no stray "_" appears. A name without letters or digits
// gives an empty string.
std::string norm_column(std::string_view name) {
  auto lowered = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  // The root locale keeps the result the same on every host. Under Turkish rules the "I" of
  // "STRIKE" would become a dotless i and miss kStrikeNames.
  lowered.toLower(icu::Locale::getRoot());
  std::string out, piece;
  auto flush = [&] {
    if (piece.empty()) return;
    if (!out.empty()) out += '_';
    out += piece;
    piece.clear();
  };
  for (int32_t i = 0; i < lowered.length();) {
    const UChar32 c = lowered.char32At(i);
    // Steps by one or two UTF-16 units, so a character outside the basic plane is read whole and
    // not as two surrogates.
    i += U16_LENGTH(c);
    if (!alphanumeric(c)) {
      flush();
      continue;
    }
    icu::UnicodeString(c).toUTF8String(piece);
  }
  // A name that ends in a letter or digit still has its last piece pending here.
  flush();
  return out;
}

Result<void> data_name_ok(std::string_view path) {
  auto ext = loaders::extension(path);
  if (ext == "csv" || ext == "parquet") return {};
  return std::unexpected(RpcError::with_path(code::invalid_params, "invalid_params",
                                             fmt::format("{}: data must be a .csv or .parquet file", path), path));
}

Result<Loaded> load(const std::string& root, std::string_view path, bool refuse_option_chains) {
  // The name is checked before the file is touched, so a wrong extension is reported even if no
  // such file exists.
  if (auto ok = data_name_ok(path); !ok) return std::unexpected(std::move(ok.error()));
  auto read = gate::read_once(root, path, kDataFileBytes);
  if (!read) return std::unexpected(std::move(read.error()));
  return parse(path, std::move(*read), refuse_option_chains);
}

Result<RunLoad> load_for_run(KeptLoad& kept, const std::string& root, std::string_view path) {
  if (auto ok = data_name_ok(path); !ok) return std::unexpected(std::move(ok.error()));
  // Taken before the open, so that a stamp settled before this moment was settled before any byte
  // was read.
  const auto looked = std::chrono::system_clock::now();
  auto opened = gate::open_once(root, path, kDataFileBytes);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Stamps the descriptor that is read below, not the path, so a rename in between cannot pair one
  // file's stamp with another's bytes. Without a stamp both shortcuts are skipped and nothing is
  // left in the slot.
  const auto stamp = stamp_of(opened->file.get());
  // The columns an earlier backtest read of the file while it still carries
  // the stamp they were read under: made again without reading the file.
  if (auto left = stamp ? kept.run_read(root, path) : std::nullopt; left && left->stamp == *stamp) {
    auto loaded = parse_table(path, std::move(left->sha256), std::move(left->table), true);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    return RunLoad{std::move(*loaded), std::nullopt};
  }
  // Also clears out a run read whose stamp no longer matched above.
  if (auto read = stamp ? kept.take(root, path, *stamp) : std::nullopt) {
    // data.load parsed it without the option-chain refusal, which looks
    // only at the column names and comes before any later refusal.
    if (auto refused = chain_refusal(path, read->table->names)) return std::unexpected(std::move(*refused));
    // Must precede the return, which moves the hash and the table out of `read`. The table is
    // shared, not copied, between the slot and this run.
    kept.leave(RunRead{root, std::string(path), read->stamp, read->sha256, read->table});
    return RunLoad{Loaded{std::move(read->sha256), std::move(read->dataset), std::move(read->table)},
                   std::move(read->findings)};
  }
  auto read = gate::read_opened(*opened, path, kDataFileBytes);
  if (!read) return std::unexpected(std::move(read.error()));
  // Stamped right after the bytes are in and before the parse, so a write during the read shows up
  // as a difference.
  const auto after = stamp_of(opened->file.get());
  auto loaded = parse(path, std::move(*read), true);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // Left only while the stamp stands for the bytes read, as data.load keeps.
  if (stamp_stands(stamp, after, looked))
    kept.leave(RunRead{root, std::string(path), *stamp, loaded->sha256, loaded->table});
  return RunLoad{std::move(*loaded), std::nullopt};
}

// The refusal is off because the columns have already passed it in load_for_run. The new dataset
// shares the table with `read`.
Result<Loaded> load_run_read(const RunRead& read) { return parse_table(read.path, read.sha256, read.table, false); }

Result<> data_load(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust) {
  auto p = core::parse<methods::OpenParams>(params);
  if (!p) return std::unexpected(std::move(p.error()));
  auto project = methods::project_for(engine, trust.root);
  if (!project) return std::unexpected(std::move(project.error()));
  // The job captures copies of the root and path and its own handle on the slot, so it refers to
  // no local of this call.
  return gate::blocking<json::Value>(
      ctx, engine, [root = project->root, path = std::move(p->path), kept = engine.kept_load]() -> Result<> {
        if (auto ok = data_name_ok(path); !ok) return std::unexpected(std::move(ok.error()));
        const auto looked = std::chrono::system_clock::now();
        auto opened = gate::open_once(root, path, kDataFileBytes);
        if (!opened) return std::unexpected(std::move(opened.error()));
        const auto before = stamp_of(opened->file.get());
        auto read = gate::read_opened(*opened, path, kDataFileBytes);
        if (!read) return std::unexpected(std::move(read.error()));
        const auto after = stamp_of(opened->file.get());
        // A chain still gets its shape and findings here; load_for_run refuses it when a backtest
        // asks for it.
        auto loaded = parse(path, std::move(*read), false);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        auto checked = quality::check_quality(loaded->dataset, kLabLimits);
        // Built before the read is kept, since keeping it moves the hash, the dataset and the
        // findings away.
        json::Value reply = json::Object{
            {"path", path},
            {"data_fingerprint", "sha256:" + loaded->sha256},
            {"frequency", loaded->dataset.frequency()},
            {"symbols", symbols_json(loaded->dataset)},
            {"quality", quality_json(checked.findings)},
        };
        // Kept only while the stamp stands for the bytes read.
        if (stamp_stands(before, after, looked))
          kept->keep(DataRead{root, path, *before, std::move(loaded->sha256), std::move(loaded->dataset),
                              std::move(loaded->table), std::move(checked.findings)});
        return reply;
      });
}

}  // namespace qv::lab
