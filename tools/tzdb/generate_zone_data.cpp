// Writes src/lib/tz/zone_data.cpp: every zone and link name of an IANA tzdata
// tree with its offset history as spans, from the zone's local mean time up to
// the end of 2099.
//
// Usage: generate_zone_data TZDIR > zone_data.cpp
//
// Names and the edition come from TZDIR/tzdata.zi (its "# version", "Z" and
// "L" lines). Offsets come from the compiled zone files of TZDIR, read through
// Abseil's time zone library, which also expands each file's closing rule (the
// TZif footer) past the explicit transitions, so daylight-saving time goes on
// to 2099. The output depends only on the tzdata tree: names are sorted
// bytewise and identical span tables are written once.
#include <absl/time/civil_time.h>
#include <absl/time/time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Span {
  std::int64_t start;
  int offset;  // total offset from UTC
  bool is_dst;
  int std_offset = 0;
  int dst = 0;
  bool operator==(const Span& o) const {
    return start == o.start && std_offset == o.std_offset && dst == o.dst;
  }
};

constexpr std::int64_t kFirstStart = std::numeric_limits<std::int64_t>::min();
// 2100-01-01T00:00:00Z: transitions from here on are left out.
constexpr std::int64_t kEnd = 4102444800;

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "generate_zone_data: " << message << "\n";
  std::exit(1);
}

std::vector<Span> read_zone(const std::string& name) {
  absl::TimeZone tz;
  if (!absl::LoadTimeZone(name, &tz)) fail("cannot load zone " + name);
  std::vector<Span> spans;
  absl::TimeZone::CivilTransition tr;
  absl::Time t = absl::InfinitePast();
  std::int64_t first_transition = kEnd;
  std::vector<std::int64_t> starts;
  while (tz.NextTransition(t, &tr)) {
    absl::Time at = tz.At(tr.to).trans;
    if (at <= t) fail("transitions out of order in " + name);
    std::int64_t s = absl::ToUnixSeconds(at);
    if (s >= kEnd) break;
    starts.push_back(s);
    t = at;
  }
  if (!starts.empty()) first_transition = starts.front();
  // The first span is what is in force before the first transition.
  auto before = tz.At(absl::FromUnixSeconds(first_transition - 1));
  spans.push_back({kFirstStart, before.offset, before.is_dst});
  for (std::int64_t s : starts) {
    auto now = tz.At(absl::FromUnixSeconds(s));
    auto prev = tz.At(absl::FromUnixSeconds(s - 1));
    if (prev.offset != spans.back().offset || prev.is_dst != spans.back().is_dst)
      fail("inconsistent transition in " + name);
    // A change of abbreviation alone is no new span.
    if (now.offset == spans.back().offset && now.is_dst == spans.back().is_dst) continue;
    spans.push_back({s, now.offset, now.is_dst});
  }
  if (spans.front().is_dst) fail("zone starts in daylight-saving time: " + name);
  // Zone files keep only the total offset and a daylight-saving flag. The
  // standard offset of a daylight-saving span is taken from the standard span
  // before it, else from the one after it; when both show the span's own
  // offset (the standard offset changed as the clocks stayed), the saving is
  // taken to be the usual hour.
  const auto size = static_cast<std::ptrdiff_t>(spans.size());
  auto saving_against = [&](std::ptrdiff_t i, std::ptrdiff_t step) -> int {
    for (std::ptrdiff_t n = i; n >= 0 && n < size; n += step) {
      if (!spans[n].is_dst) return spans[i].offset - spans[n].offset;
    }
    return 0;
  };
  for (std::ptrdiff_t i = 0; i < size; ++i) {
    Span& sp = spans[i];
    sp.dst = 0;
    if (sp.is_dst) {
      sp.dst = saving_against(i, -1);  // spans[0] is standard
      if (sp.dst == 0) sp.dst = saving_against(i, 1);
      if (sp.dst == 0) sp.dst = 3600;
    }
    sp.std_offset = sp.offset - sp.dst;
  }
  for (const Span& sp : spans) {
    if (sp.offset <= -86400 || sp.offset >= 86400) fail("offset of a day or more in " + name);
  }
  return spans;
}

std::string literal(std::int64_t v) {
  return v == kFirstStart ? std::string("kFirst") : std::to_string(v);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: generate_zone_data TZDIR");
  const std::string dir = argv[1];
  if (setenv("TZDIR", dir.c_str(), 1) != 0) fail("cannot set TZDIR");

  std::ifstream zi(dir + "/tzdata.zi");
  if (!zi) fail("cannot read " + dir + "/tzdata.zi");
  std::string edition, line;
  std::vector<std::string> names;
  while (std::getline(zi, line)) {
    std::istringstream words(line);
    std::string kind, a, b;
    words >> kind;
    if (kind == "#" && words >> a && a == "version") {
      words >> edition;
    } else if (kind == "Z" && words >> a) {
      names.push_back(a);
    } else if (kind == "L" && words >> a >> b) {
      names.push_back(b);  // L TARGET LINKNAME
    }
  }
  if (edition.empty()) fail("no version line in tzdata.zi");
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) fail("duplicate name");

  std::vector<std::vector<Span>> tables;
  std::map<std::vector<std::int64_t>, std::size_t> table_index;  // flattened table -> index
  std::vector<std::size_t> zone_of_name;
  std::vector<std::vector<std::string>> names_of_table;
  for (const std::string& name : names) {
    std::vector<Span> spans = read_zone(name);
    std::vector<std::int64_t> key;
    for (const Span& s : spans) key.insert(key.end(), {s.start, s.std_offset, s.dst});
    auto [it, added] = table_index.emplace(key, tables.size());
    if (added) {
      tables.push_back(std::move(spans));
      names_of_table.emplace_back();
    }
    zone_of_name.push_back(it->second);
    names_of_table[it->second].push_back(name);
  }
  if (tables.size() > 65535) fail("too many zones");

  std::size_t span_total = 0;
  for (const auto& t : tables) span_total += t.size();

  std::ostringstream out;
  out << "// GENERATED FILE: do not edit by hand.\n"
      << "// Written by tools/tzdb/generate.sh from IANA tzdata " << edition << ".\n"
      << "// " << names.size() << " names, " << tables.size() << " distinct zones, " << span_total
      << " spans up to 2099.\n"
      << "// clang-format off\n"
      << "#include \"lib/tz/zone_data.h\"\n\n"
      << "#include <limits>\n\n"
      << "namespace veltadex::tz::data {\n\n"
      << "const char kEdition[] = \"" << edition << "\";\n\n"
      << "namespace {\n\n"
      << "constexpr std::int64_t kFirst = std::numeric_limits<std::int64_t>::min();\n\n"
      << "const OffsetSpan kSpans[] = {\n";
  std::vector<std::size_t> first_span;
  std::size_t at = 0;
  for (std::size_t z = 0; z < tables.size(); ++z) {
    first_span.push_back(at);
    out << "// " << names_of_table[z].front();
    for (std::size_t i = 1; i < names_of_table[z].size(); ++i) out << ", " << names_of_table[z][i];
    out << "\n";
    const auto& spans = tables[z];
    for (std::size_t i = 0; i < spans.size(); ++i) {
      out << "{" << literal(spans[i].start) << "," << spans[i].std_offset << "," << spans[i].dst
          << "},";
      out << ((i % 4 == 3 || i + 1 == spans.size()) ? "\n" : "");
    }
    at += spans.size();
  }
  out << "};\n\n}  // namespace\n\n"
      << "const TimeZone kZones[] = {\n";
  for (std::size_t z = 0; z < tables.size(); ++z)
    out << "{kSpans + " << first_span[z] << ", " << tables[z].size() << "},\n";
  out << "};\n\n"
      << "const NamedZone kNames[] = {\n";
  for (std::size_t i = 0; i < names.size(); ++i)
    // With its length spelled out the name needs no strlen, so the table is
    // constant-initialized, not built when the library loads.
    out << "{{\"" << names[i] << "\", " << names[i].size() << "}, " << zone_of_name[i] << "},\n";
  out << "};\n\n"
      << "const std::size_t kNameCount = " << names.size() << ";\n\n"
      << "}  // namespace veltadex::tz::data\n";
  std::cout << out.str();
  return std::cout.good() ? 0 : 1;
}
