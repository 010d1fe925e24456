// Writes src/tz/zone_data.cpp: every zone and link name of an IANA tzdata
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
  int offset;  // local time minus UTC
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
  spans.push_back({kFirstStart, tz.At(absl::FromUnixSeconds(first_transition - 1)).offset});
  for (std::int64_t s : starts) {
    const int now = tz.At(absl::FromUnixSeconds(s)).offset;
    if (tz.At(absl::FromUnixSeconds(s - 1)).offset != spans.back().offset)
      fail("inconsistent transition in " + name);
    // Resolution uses the offset alone: a transition that changes only the
    // abbreviation, or the split of the offset into standard time and
    // daylight saving, starts no new span.
    if (now == spans.back().offset) continue;
    spans.push_back({s, now});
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
    for (const Span& s : spans) key.insert(key.end(), {s.start, s.offset});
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
      << "#include \"tz/zone_data.h\"\n\n"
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
      out << "{" << literal(spans[i].start) << "," << spans[i].offset << "},";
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
