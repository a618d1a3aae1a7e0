// Cell for cell against the runtime's pandas read_csv over a seeded corpus:
// comma files through pandas' Python reader, tab files through its C reader.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "qv-json/pyfmt.h"
#include "qv-data/python_oracle.h"
#include "qv-data/table/csv_reader.h"

namespace qv::table {
namespace {

// One input file and how to read it. The name must hold no space, because the manifest is split on
// spaces, and its ending picks the mode on both sides: ".tsv" means tab mode.
struct CorpusFile {
  CorpusFile(std::string n, std::string t, char s = ',', std::string e = "utf-8", std::string sym = "")
      : name(std::move(n)), text(std::move(t)), sep(s), encoding(std::move(e)), symbol(std::move(sym)) {}
  std::string name;
  std::string text;  // UTF-8; re-encoded when `encoding` says so
  char sep;
  std::string encoding;
  std::string symbol;  // the symbol column, or empty
};

// Turns text into a token without spaces or line breaks, so it survives the space-separated output
// of the Python script. Neither "." nor "-" can come from hex digits, which leaves both free as
// markers.
std::string hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out.empty() ? "." : out;  // "." is the empty text
}

// Expects valid UTF-8 and checks nothing. The byte-order mark is needed: the Python script opens
// both orders as plain "utf-16", so the mark alone tells pandas which one it has.
std::string utf16(std::string_view utf8, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  auto unit = [&](unsigned u) {
    char a = static_cast<char>(u & 0xFF), b = static_cast<char>(u >> 8);
    out += little ? a : b;
    out += little ? b : a;
  };
  for (std::size_t i = 0; i < utf8.size();) {
    auto c = static_cast<unsigned char>(utf8[i]);
    unsigned cp;
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The mask keeps the payload bits of the lead byte. For E2 82 AC the length is 3 and the mask
    // 0x0F, leaving 2; adding six bits from each following byte gives 0x82 and then 0x20AC.
    cp = len == 1 ? c : c & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += len;
    // Code points above U+FFFF need two units. U+1F4C8 less 0x10000 is 0xF4C8; its upper bits 0x3D
    // give D83D and its lower ten bits 0xC8 give DCC8.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// All files draw from one generator in turn, so adding or removing a draw changes the random cells
// of everything after it.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}
  // Gives 0 to n - 1; n must be positive, as zero would divide by zero.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  // The standard does not fix the exact results of this distribution, so prices may differ between
  // standard libraries. Both readers are given the same bytes, so the comparison still holds.
  double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }

  std::string price() {
    double p = uniform(1, 5000);
    // Zero to six decimals, so some prices look like integers within a column of floats.
    return pyfmt::fmt_fixed(pick(7), p);
  }
  std::string na() {
    static const char* tokens[] = {"", "NA", "N/A", "nan", "NaN", "NULL", "null", "None", "#N/A", "<NA>", "-nan",
                                   "1.#IND", "n/a", "#NA", "-NaN", "1.#QNAN", "-1.#IND", "-1.#QNAN", "#N/A N/A"};
    // The bound must match the number of tokens in the array; a larger one would read past its
    // end.
    return tokens[pick(19)];
  }
  std::string odd_number() {
    static const char* cells[] = {"1e308",      "1e-320",      "1.7976931348623157e308", "2.2250738585072014e-308",
                                  "123456789012345678901234567890", "-0.0", "+1.5", "+.5", "+5.", "+0.000123",
                                  "0.1000000000000000055511151231257827", "4.9e-324", "1E5", "-1e-5", ".5", "5.",
                                  "+1e5", "+123456789012345678901", "0.30000000000000004", "+0", "007", "1e-310",
                                  " 2.5 ", "inf", "-Infinity", "+inf", "INF", "+12345678901234567890e-30",
                                  "9007199254740993", "-9223372036854775808"};
    return cells[pick(30)];
  }

 private:
  std::mt19937_64 rng_;
};

std::vector<CorpusFile> make_corpus() {
  Generator g(61);
  std::vector<CorpusFile> files;
  const std::string bom = "\xEF\xBB\xBF";

  {  // A price file with a symbol column of zero-padded codes.
    // The codes run from "000" to "008". Naming the column as the symbol column is what lets them
    // stay text with their zeros instead of being typed as integers.
    std::string t = "date,open,high,low,close,volume,symbol,flag\n";
    for (int i = 0; i < 300; ++i) {
      t += "2024-01-" + std::to_string(1 + i % 28) + "," + g.price() + "," + g.price() + "," + g.price() + "," +
           g.price() + "," + std::to_string(g.pick(1000000)) + ",00" + std::to_string(g.pick(9)) + "," +
           (g.pick(2) ? "True" : "false") + "\n";
    }
    files.push_back(CorpusFile{"prices.csv", t, ',', "utf-8", "symbol"});
  }
  {  // Missing values everywhere, and integer columns with gaps.
    std::string t = "a,b,c,d,e,f\n";
    for (int i = 0; i < 200; ++i) {
      // Replaces about one cell in five by a missing token. Column d bypasses it and has no gaps,
      // while column e holds nothing but missing tokens.
      auto cell = [&](std::string v) { return g.pick(5) == 0 ? g.na() : v; };
      t += cell(g.price()) + "," + cell(std::to_string(g.pick(100) - 50)) + "," + cell(g.pick(2) ? "TRUE" : "False") +
           "," + std::to_string(i) + "," + g.na() + "," + cell("x" + std::to_string(i)) + "\n";
    }
    files.push_back(CorpusFile{"missing.csv", t});
  }
  {  // Odd numbers, plus signs and signed integers.
    // The reader is not told the separator: it must find the semicolon by counting the candidates
    // in this first line. Only pandas gets it from the manifest.
    std::string t = "odd;num;ints\n";
    for (int i = 0; i < 200; ++i)
      t += g.odd_number() + ";" + (g.pick(3) ? g.odd_number() : g.price()) + ";" +
           std::to_string(static_cast<std::int64_t>(g.uniform(-9.2e18, 9.2e18))) + "\n";
    files.push_back(CorpusFile{"numbers.csv", t, ';'});
  }
  {  // Quoting: delimiters, doubled quotes and line breaks inside quotes.
    std::string t = "\"id\",\"note, with comma\",\"q\"\"uote\",value\r\n";
    for (int i = 0; i < 100; ++i) {
      std::string note = g.pick(3) == 0 ? "\"he said \"\"hi\"\", then left\"" : g.pick(2) ? "\"line\nbreak\"" : "plain";
      t += std::to_string(i) + "," + note + ",\"" + g.price() + "\"," + (g.pick(4) ? g.price() : "\"\"") + "\r\n";
    }
    files.push_back(CorpusFile{"quoting.csv", t});
  }
  {  // Blank lines, ragged records and repeated names.
    // The repeated names become "a", "a.1", "b", "c", "a.2". The empty line and the lines of one
    // space or one tab are dropped, while "6,7" and "13" stay as short records.
    std::string t = "a,a,b,c,a\n1,2,3,4,5\n\n6,7\n \n8,9,10,11,12\n\t\n13\n";
    files.push_back(CorpusFile{"ragged.csv", t});
  }
  {  // Byte-order marks and non-ASCII text, in UTF-8 and UTF-16 of both orders.
    // The four-byte character in some rows lies above U+FFFF, so the UTF-16 copies of this text
    // also contain surrogate pairs.
    std::string t = "name,price,caf\xC3\xA9\n";
    for (int i = 0; i < 50; ++i)
      t += std::string(g.pick(2) ? "\xE2\x82\xAC" : "\xF0\x9F\x93\x88") + "x," + g.price() + ",\xC2\xA0" +
           std::to_string(i) + "\n";
    files.push_back(CorpusFile{"bom8.csv", bom + t});
    files.push_back(CorpusFile{"le16.csv", t, ',', "utf-16-le"});
    files.push_back(CorpusFile{"be16.csv", t, ',', "utf-16-be"});
    files.push_back(CorpusFile{"bom_only_header.csv", bom + "x,y\n1,2\n"});
  }
  {  // Thousands of columns.
    std::string t;
    for (int j = 0; j < 2500; ++j) t += (j ? "|c" : "c") + std::to_string(j);
    t += "\n";
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 2500; ++j) t += (j ? "|" : "") + (j % 3 == 0 ? g.price() : std::to_string(g.pick(1000)));
      t += "\n";
    }
    files.push_back(CorpusFile{"wide.csv", t, '|'});
  }
  {  // Tab-separated: any-case booleans, integers with gaps, plus signs, blank lines.
    std::string t = "time\tclose\tok\tn\tplus\tsym\n";
    for (int i = 0; i < 200; ++i) {
      t += std::to_string(1700000000 + i) + "\t" + (g.pick(6) ? g.price() : g.na()) + "\t" +
           (g.pick(2) ? "tRUE" : "FaLsE") + "\t" + (g.pick(5) ? std::to_string(g.pick(100)) : "NA") + "\t" +
           (g.pick(2) ? "+1.5" : "+2e3") + "\t" + "0" + std::to_string(g.pick(10)) + "\n";
      // A line of spaces counts as blank in tab mode and must not become a row.
      if (g.pick(20) == 0) t += "   \n";
      if (g.pick(20) == 0) t += "\n";
    }
    files.push_back(CorpusFile{"prices.tsv", t, '\t', "utf-8", "sym"});
    files.push_back(CorpusFile{"prices16.tsv", t, '\t', "utf-16-le", "sym"});
  }
  {  // Large quote-free files, read in blocks of lines side by side: blank lines,
     // missing values, a symbol column, and (in the late files) a column empty
     // for its first rows, whose blocks disagree on its kind.
    for (bool late : {false, true}) {
      std::string head = late ? "time,open,close,volume,sym,late" : "time,open,close,volume,sym";
      std::string comma = head + "\n", tab = head + "\n";
      for (char& c : tab)
        if (c == ',') c = '\t';
      // The row count matters: at about 38 bytes a row this gives roughly 2.27 million bytes, just
      // above the 2 * kBlockBytes = 2097152 that read_in_blocks asks for. Noticeably fewer rows
      // would go through read_whole and leave the block path untested.
      for (int i = 0; i < 60000; ++i) {
        std::vector<std::string> row = {std::to_string(1700000000 + i), g.pick(50) ? g.price() : g.na(), g.price(),
                                        std::to_string(g.pick(100000)), "S" + std::to_string(g.pick(40))};
        // A block of 1 MiB ends near row 27000, so the first one sees only empty cells in this
        // column while later ones see integers. The column then has to be typed as a whole.
        if (late) row.push_back(i < 40000 ? "" : std::to_string(i));
        for (std::size_t k = 0; k < row.size(); ++k) {
          comma += (k ? "," : "") + row[k];
          tab += (k ? "\t" : "") + row[k];
        }
        comma += "\n";
        tab += "\n";
        if (g.pick(500) == 0) tab += "  \n";
      }
      files.push_back(CorpusFile{late ? "big_late.csv" : "big.csv", comma, ',', "utf-8", "sym"});
      files.push_back(CorpusFile{late ? "big_late.tsv" : "big.tsv", tab, '\t', "utf-8", "sym"});
    }
  }
  {  // Large block-read files with a byte-order mark, CR LF and lone CR line
     // ends (so blocks may be cut between CR and LF), short records, empty
     // text cells, and a last line without a line break.
    for (const char* sep : {",", "\t"}) {
      std::string t = bom + std::string("time") + sep + "price" + sep + "sym" + sep + "note\r\n";
      for (int i = 0; i < 150000; ++i) {
        t += std::to_string(i) + sep + (g.pick(40) ? g.price() : g.na());
        // About one record in 300 stops after the price, leaving the symbol and the note missing.
        // In the others the note is empty about one time in three.
        if (g.pick(300)) t += sep + std::string("S") + std::to_string(g.pick(30)) + sep + (g.pick(3) ? "n" : "");
        t += i + 1 == 150000 ? "" : g.pick(9) ? "\r\n" : "\r";
      }
      bool tab = *sep == '\t';
      files.push_back(CorpusFile{tab ? "big_crlf.tsv" : "big_crlf.csv", t, *sep, "utf-8", "sym"});
    }
  }
  {  // Tab mode: a quoted empty line is kept, a CR-then-tab blank line loses its tab.
    files.push_back(CorpusFile{"quoted_blank.tsv", "a\tb\n1\t2\n\"\"\n3\t4\n", '\t'});
    // The line of two spaces ends in a CR followed by a tab, and that tab is dropped, so the next
    // record is "3", "4". With the tab kept it would have three fields under a two-column header
    // and be refused.
    files.push_back(CorpusFile{"cr_tab.tsv", "a\tb\r1\t2\r  \r\t3\t4\r", '\t'});
  }
  return files;
}

// Reads the manifest and prints, for each file, a FILE line with its column and row counts, then
// one line per column: the name in hex, the kind and the cells. Booleans with gaps arrive from
// pandas as objects, so they are recognised by their values and printed as "bool" with 2 for
// missing, as Column::Bool stores them. A kind outside these prints "other:" and no cells, which
// cannot match. Both this format and describe must change together.
const char* kOracle = R"(
import sys, os, math
import pandas as pd
base = sys.argv[1]
def hx(s):
    return s.encode("utf-8").hex() or "."
for line in open(os.path.join(base, "manifest.txt")):
    name, sep, encoding, symbol = line.rstrip("\n").split(" ")
    sep = bytes.fromhex(sep).decode()
    symbol = None if symbol == "-" else symbol
    opts = dict(sep=sep, encoding="utf-16" if encoding.startswith("utf-16") else "utf-8")
    if not name.endswith(".tsv"):
        opts["engine"] = "python"
    if symbol:
        opts["dtype"] = {symbol: object}
    df = pd.read_csv(os.path.join(base, name), **opts)
    print("FILE", name, len(df.columns), len(df))
    for col in df.columns:
        s = df[col]
        kind = str(s.dtype)
        vals = list(s)
        if kind == "int64":
            out = ["int"] + [str(v) for v in vals]
        elif kind == "float64":
            out = ["float"] + [repr(float(v)) for v in vals]
        elif kind == "bool":
            out = ["bool"] + [str(int(v)) for v in vals]
        elif all(isinstance(v, bool) or (isinstance(v, float) and math.isnan(v)) for v in vals) and any(isinstance(v, bool) for v in vals):
            out = ["bool"] + ["2" if not isinstance(v, bool) else str(int(v)) for v in vals]
        elif all(isinstance(v, str) or v is None or (isinstance(v, float) and math.isnan(v)) for v in vals):
            out = ["text"] + [hx(v) if isinstance(v, str) else "-" for v in vals]
        else:
            out = ["other:" + kind]
        print(hx(str(col)), *out)
)";

// Produces the tokens the Python script prints after a column's name: the kind first, then one per
// row. Floats are compared as Python's shortest round-trip text, so a difference in the last bit,
// or between 0.0 and -0.0, shows up.
std::vector<std::string> describe(const Column& c) {
  std::vector<std::string> out;
  if (auto k = c.as<Column::Int>()) {
    out.push_back("int");
    for (auto v : k->values) out.push_back(std::to_string(v));
  } else if (auto f = c.as<Column::Float>()) {
    out.push_back("float");
    for (auto v : f->values) out.push_back(pyfmt::py_float(v));
  } else if (auto b = c.as<Column::Bool>()) {
    out.push_back("bool");
    for (auto v : b->values) out.push_back(std::to_string(v));
  } else if (auto t = c.as<Column::Text>()) {
    out.push_back("text");
    // A missing cell gives "-" and an empty text ".", so mistaking one for the other is caught.
    for (const auto& v : t->values) out.push_back(v ? hex(*v) : "-");
  } else {
    out.push_back("time");
  }
  return out;
}

// Writes the whole corpus first and starts Python once for all of it, then walks through the
// output while reading each file with read_csv_bytes. The loops must consume exactly one FILE line
// and ncols column lines per file, or the next file would start in the wrong place.
TEST(CsvAgainstPandas, GeneratedCorpus) {
  auto corpus = make_corpus();
  auto dir = qv::testing::scratch_dir("csv");
  std::string manifest;
  for (const auto& f : corpus) {
    std::string bytes = f.encoding == "utf-16-le"   ? utf16(f.text, true)
                        : f.encoding == "utf-16-be" ? utf16(f.text, false)
                                                    : f.text;
    qv::testing::write_file(dir / f.name, bytes);
    // The separator goes in as hex and an absent symbol as "-", so that each line splits into
    // exactly four fields.
    manifest += f.name + " " + hex(std::string(1, f.sep)) + " " + f.encoding + " " + (f.symbol.empty() ? "-" : f.symbol) +
                "\n";
  }
  qv::testing::write_file(dir / "manifest.txt", manifest);
  int status = 0;
  std::string out = qv::testing::run_python(dir, kOracle, status);
  ASSERT_EQ(status, 0) << out;

  std::istringstream lines(out);
  std::string line;
  std::size_t files_checked = 0;
  while (std::getline(lines, line)) {
    std::istringstream head(line);
    std::string word, name;
    std::size_t ncols = 0, nrows = 0;
    head >> word >> name >> ncols >> nrows;
    ASSERT_EQ(word, "FILE");
    const CorpusFile* file = nullptr;
    for (const auto& f : corpus)
      if (f.name == name) file = &f;
    ASSERT_NE(file, nullptr);
    std::string bytes = qv::testing::read_file(dir / name);
    // The symbol callback returns the name set in the corpus, or none, matching the dtype option
    // given to pandas. SIZE_MAX lifts the column cap, so the 2500 columns of wide.csv are not held
    // against a limit.
    auto table = read_csv_bytes(bytes, name, name.ends_with(".tsv"),
                                [&](const std::vector<std::string>&) -> DataResult<std::optional<std::string>> {
                                  if (file->symbol.empty()) return std::nullopt;
                                  return file->symbol;
                                },
                                SIZE_MAX);
    // These checks are ASSERTs because the code below dereferences the table and indexes its
    // columns up to ncols.
    ASSERT_TRUE(table.has_value()) << name << ": " << table.error().message;
    ASSERT_EQ(table->names.size(), ncols) << name;
    ASSERT_EQ(table->rows(), nrows) << name;
    for (std::size_t j = 0; j < ncols; ++j) {
      ASSERT_TRUE(std::getline(lines, line));
      std::istringstream cells(line);
      std::string col_name;
      cells >> col_name;
      EXPECT_EQ(hex(table->names[j]), col_name) << name << " column " << j;
      auto mine = describe(table->columns[j]);
      std::vector<std::string> theirs;
      for (std::string v; cells >> v;) theirs.push_back(v);
      ASSERT_EQ(mine.size(), theirs.size()) << name << " column " << table->names[j];
      EXPECT_EQ(mine[0], theirs[0]) << name << " column " << table->names[j];
      // Entry 0 is the kind, so cells start at 1 and the reported row is r - 1, counted from zero
      // after the header.
      for (std::size_t r = 1; r < mine.size(); ++r)
        EXPECT_EQ(mine[r], theirs[r]) << name << " column " << table->names[j] << " row " << r - 1;
    }
    ++files_checked;
  }
  // If the script printed nothing, the loop would not run and no check in it could fail; this
  // count catches that.
  EXPECT_EQ(files_checked, corpus.size());
  // A failed ASSERT returns before this point, so the files of such a run are not removed here.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv::table
