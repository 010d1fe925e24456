// Deterministic row pages shaped like a portal's row API answers.
//
//   generate SHAPE ROWS DIR     shapes: main, scalar15, text10, wide200, points, service
//
// Writes DIR/page001.json ... (at most 50 000 rows each), DIR/names.json and
// DIR/types.json (the two header arrays). The random stream is our own
// splitmix64 and our own distributions, so the bytes are the same on every
// machine and library. Written in C++ because building a million rows of
// texts in R takes minutes; here it takes seconds.
//
// About 5% of members are missing from their row and about 1% are JSON null;
// the row identifier is always present and comes first, as the portal sends
// it. The service shape adds the gaps its data has (no close date on open
// requests, media on a few) and draws its texts from pools the size a city's
// service requests have: a few statuses, hundreds of categories, tens of
// thousands of addresses, unique numbers and long free texts.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Builds pages of JSON rows as text in memory and writes them to disk one page at a time, then
// writes the two header arrays. The first argument picks a list of columns; main walks rows and
// columns, decides whether a member is left out, null or given a value, and passes the last case
// to a writer that switches on the column's kind. One generator, handed on by reference, feeds the
// row draws in sequence, so adding or removing a draw changes the bytes after it. Service rows
// first draw a context that ties related columns together, and take many texts from pools with
// their own generator.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53, so the
  // result lies in [0, 1) and 1.0 is not reached. The callers that take log(1.0 - uniform())
  // depend on that.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // n must not be zero. The remainder favours small values very slightly, which does not matter
  // for an n this far below 2^64.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  double normal() {
    // Box-Muller: two uniform draws give one value with mean 0 and deviation 1. Taking 1 -
    // uniform() moves the range to (0, 1], so the logarithm stays finite.
    const double u = 1.0 - uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * uniform());
  }
};

// Selects how a value is generated, which is finer than the portal's type: Floating, Created,
// Closed and Due are all floating timestamps. The switch in put_value has no default, so a kind
// without a case there would leave a key with no value and break the page's JSON.
enum class Kind {
  Id,
  Name,
  Category,
  Description,
  Amount,
  Count,
  Ratio,
  Boolean,
  FixedZ,
  FixedOffset,
  Floating,
  Url,
  Photo,
  Document,
  Point,
  Location,
  Polygon,
  Version,
  Zip,
  // service shape
  RequestNumber,
  Status,
  Agency,
  RequestCategory,
  Origin,
  Address,
  City,
  RequestZip,
  LongText,
  Resolution,
  Created,
  Closed,
  Due,
  Updated,
  District,
  Hours,
  Media,
  Place,
  Spot
};

// The type goes into types.json as it stands and plays no part in generating values; kind alone
// decides that, so the two must be kept in agreement by hand.
struct Column {
  std::string name;
  const char* type;
  Kind kind;
};

// The order matters: shape() takes the identifier as entry 0 and the point column as entry 16, and
// wide200 cycles through the entries after the first.
const Column kMain[] = {
    {"id", "row_identifier", Kind::Id},
    {"name", "text", Kind::Name},
    {"category", "text", Kind::Category},
    {"description", "text", Kind::Description},
    {"amount", "number", Kind::Amount},
    {"count", "number", Kind::Count},
    {"ratio", "number", Kind::Ratio},
    {"active", "boolean", Kind::Boolean},
    {"verified", "boolean", Kind::Boolean},
    {"created_at", "fixed_timestamp", Kind::FixedZ},
    {"updated_at", "fixed_timestamp", Kind::FixedOffset},
    {"opened", "floating_timestamp", Kind::Floating},
    {"inspected", "floating_timestamp", Kind::Floating},
    {"website", "url", Kind::Url},
    {"photo", "photo", Kind::Photo},
    {"report", "document", Kind::Document},
    {"where", "point", Kind::Point},
    {"site", "location", Kind::Location},
    {"area", "polygon", Kind::Polygon},
    {"version", "row_version", Kind::Version},
    {"zip", "text", Kind::Zip},
};

// Twenty columns of a city's service requests.
const Column kService[] = {
    {"sr_id", "row_identifier", Kind::Id},
    {"sr_number", "text", Kind::RequestNumber},
    {"status", "text", Kind::Status},
    {"agency", "text", Kind::Agency},
    {"category", "text", Kind::RequestCategory},
    {"origin", "text", Kind::Origin},
    {"address", "text", Kind::Address},
    {"city", "text", Kind::City},
    {"zip", "text", Kind::RequestZip},
    {"description", "text", Kind::LongText},
    {"resolution", "text", Kind::Resolution},
    {"created_date", "floating_timestamp", Kind::Created},
    {"closed_date", "floating_timestamp", Kind::Closed},
    {"due_date", "floating_timestamp", Kind::Due},
    {"updated_at", "fixed_timestamp", Kind::Updated},
    {"council_district", "number", Kind::District},
    {"response_hours", "number", Kind::Hours},
    {"media", "url", Kind::Media},
    {"location", "location", Kind::Place},
    {"point", "point", Kind::Spot},
};

// Returns the columns in the order their members are written. An unknown name gives an empty list,
// which main reports as an error.
std::vector<Column> shape(const std::string& name) {
  if (name == "service") return {std::begin(kService), std::end(kService)};
  std::vector<Column> all(std::begin(kMain), std::end(kMain));
  std::vector<Column> out;
  if (name == "main") return all;
  if (name == "scalar15") {
    // Fifteen scalar, timestamp and link columns.
    for (const Column& c : all)
      if (c.kind != Kind::Description && c.kind != Kind::Point && c.kind != Kind::Location &&
          c.kind != Kind::Polygon && c.kind != Kind::Version && c.kind != Kind::Zip)
        out.push_back(c);
    return out;
  }
  if (name == "text10") {
    // Ten text-heavy columns: the id, two texts, two numbers given as text,
    // a boolean, both timestamp kinds, a url and a point.
    for (const char* n : {"id", "name", "description", "amount", "count", "active", "created_at",
                          "opened", "website", "where"})
      for (const Column& c : all)
        if (c.name == n) out.push_back(c);
    return out;
  }
  if (name == "wide200") {
    // The id, then 199 columns cycling through the other kinds.
    out.push_back(all[0]);
    // With 21 entries in kMain, the index cycles through 1 to 20: column 1 is c001_name, column 20
    // is c020_zip and column 21 starts again as c021_name. The numbered prefix keeps the repeated
    // names distinct.
    for (int i = 1; i < 200; ++i) {
      Column c = all[1 + (i - 1) % (all.size() - 1)];
      char prefix[8];
      std::snprintf(prefix, sizeof prefix, "c%03d_", i);
      c.name = prefix + c.name;
      out.push_back(c);
    }
    return out;
  }
  // The point column is then column 0, which main neither leaves out nor sets to null, so this
  // shape has a point in each row and no identifier.
  if (name == "points") return {all[16]};
  return {};
}

// The first twenty words are plain ASCII and the multi-byte ones come after them. Code that
// indexes with 20 instead of the list's size therefore stays ASCII, so new non-ASCII words belong
// at the end.
const char* const kWords[] = {"north",  "south",  "main",   "oak",    "elm",     "lake",
                              "park",   "river",  "hill",   "market", "station", "garden",
                              "bridge", "harbor", "mill",   "church", "school",  "field",
                              "union",  "grand",  "Straße", "café",   "plaza",   "mesa"};
const char* const kCategories[] = {"PERMIT", "INSPECTION", "COMPLAINT", "LICENSE", "OTHER"};
const char* const kStreets[] = {"avenue", "street", "road"};

const char* word(Rng& r) { return kWords[r.below(std::size(kWords))]; }

const char* const kStatuses[] = {"Closed",  "Open",     "In Progress",
                                 "Pending", "Assigned", "Cancelled"};
// Runs parallel to kStatuses and sums to 1. Positions 0 (Closed) and 5 (Cancelled) are also
// written as numbers where the code asks whether a request is still open, so reordering the
// statuses means changing those tests too.
const double kStatusShare[] = {0.70, 0.14, 0.08, 0.04, 0.03, 0.01};
// The order sets the frequency, since the list is drawn with skewed(): the first entry gets the
// draws with 6u³ < 1, about 55% of them.
const char* const kOrigins[] = {"Phone", "Mobile App", "Web Portal",
                                "Email", "Walk-in",    "Internal"};
// put_description indexes this list with a literal 20, and kSuffixes with a literal 7; a change of
// length has to be carried over there.
const char* const kTopics[] = {"Pothole",
                               "Street Light",
                               "Graffiti",
                               "Abandoned Vehicle",
                               "Water Leak",
                               "Tree Trim",
                               "Sidewalk Repair",
                               "Missed Pickup",
                               "Rodent Baiting",
                               "Illegal Parking",
                               "No Heat",
                               "Sewer Backup",
                               "Traffic Signal",
                               "Noise",
                               "Dead Animal",
                               "Fly Dumping",
                               "Building Violation",
                               "Snow Removal",
                               "Alley Light",
                               "Bulk Item Pickup"};
const char* const kDetails[] = {"Residential",  "Commercial",  "Out",         "Damaged",
                                "Blocked",      "Overflowing", "Recurring",   "Hazardous",
                                "Vehicle",      "Night",       "Park",        "School Zone",
                                "Intersection", "Alley",       "Construction"};
const char* const kSuffixes[] = {"AVE", "ST", "BLVD", "RD", "DR", "PL", "CT"};
const char* const kVerbs[] = {"inspected the site and", "sent a crew that",
                              "reviewed the report and", "contacted the resident and",
                              "scheduled work that"};
const char* const kOutcomes[] = {"completed the repair",
                                 "found no violation at the location",
                                 "referred the request to the owner",
                                 "issued a notice",
                                 "could not locate the condition",
                                 "removed the debris",
                                 "closed it as a duplicate of an earlier request"};

// Pools drawn once from their own stream: the same for every size, so a
// bigger case repeats the values of a smaller one as real data does.
struct Pools {
  std::vector<std::string> agencies, categories, addresses, cities, zips, resolutions;
  // Parallel to addresses: one index selects both, so an address that recurs in several rows keeps
  // its coordinates.
  std::vector<std::pair<double, double>> places;  // (latitude, longitude) of each address
};

const Pools& pools() {
  // Built on the first call and shared afterwards. The separate generator means that building the
  // pools takes nothing from the stream that feeds the rows.
  static const Pools p = [] {
    Pools p;
    Rng r{77};
    // The list is taken by reference so that it remains an array; passed by value it would decay
    // to a pointer and std::size would not compile.
    auto pick = [&r](const auto& list) { return std::string(list[r.below(std::size(list))]); };
    // 7 and 20 have no common factor, so the sixteen steps land on sixteen different words.
    for (int i = 0; i < 16; ++i)
      p.agencies.push_back("Department of " + std::string(kWords[(i * 7) % 20]) + " " +
                           std::string(i % 2 ? "Services" : "Works"));
    // Each topic is joined with each detail: 20 times 15 gives 300 categories, and those of the
    // first topics come first, where skewed() draws most.
    for (const char* t : kTopics)
      for (const char* d : kDetails) p.categories.push_back(std::string(t) + " - " + d);
    for (int i = 0; i < 40000; ++i) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "%u %s %s %s", static_cast<unsigned>(r.below(12000) + 1),
                    kWords[r.below(std::size(kWords))], kWords[r.below(std::size(kWords))],
                    kSuffixes[r.below(std::size(kSuffixes))]);
      p.addresses.push_back(buf);
      p.places.emplace_back(r.uniform(41.64, 42.02), r.uniform(-87.94, -87.52));
    }
    for (int i = 0; i < 40; ++i) p.cities.push_back(pick(kWords) + (i % 3 ? " Heights" : " Park"));
    for (int i = 0; i < 150; ++i) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%05u", static_cast<unsigned>(60601 + i * 3));
      p.zips.push_back(buf);
    }
    for (int i = 0; i < 200; ++i) {
      std::string t = "The " + p.agencies[r.below(p.agencies.size())] + " " + pick(kVerbs) + " " +
                      pick(kOutcomes) + ".";
      if (r.uniform() < 0.6)
        t += " If the problem persists, please submit a new service request and reference this "
             "number; requests closed in error can be reopened within 30 days.";
      if (r.uniform() < 0.3) t += " Follow-up inspection is scheduled.";
      p.resolutions.push_back(std::move(t));
    }
    return p;
  }();
  return p;
}

// An index into a pool of n, most draws falling on its head.
std::size_t skewed(Rng& r, std::size_t n) {
  // Cubing u pulls the index towards 0: with n = 40000, u = 0.5 gives 5000, so half of the draws
  // fall in the first eighth of the pool. The min keeps the index inside the pool should the
  // product round up to n. n must be at least 1.
  const double u = r.uniform();
  return std::min(n - 1, static_cast<std::size_t>(static_cast<double>(n) * u * u * u));
}

// What several columns of one service row share.
struct RowContext {
  // Indexes into kStatuses and the pools, not the values themselves. Shapes other than service
  // pass a context of zeros, which their kinds do not use.
  std::size_t status = 0, address = 0, zip = 0, city = 0;
  std::int64_t created = 0, closed = 0;
};

RowContext service_row(Rng& r) {
  const Pools& p = pools();
  RowContext c;
  double u = r.uniform();
  // Walks the shares, taking each one off u until the rest fits: u = 0.80 passes 0.70, leaves
  // 0.10, and 0.10 < 0.14 stops at status 1, Open. The bound on the index makes the last status
  // take whatever rounding leaves over.
  while (c.status + 1 < std::size(kStatusShare) && u >= kStatusShare[c.status])
    u -= kStatusShare[c.status++];
  c.address = skewed(r, p.addresses.size());
  // Derived from the address instead of drawn, so the same address has the same zip in all rows.
  // The city is a draw of its own.
  c.zip = c.address % p.zips.size();
  c.city = skewed(r, p.cities.size());
  c.created = static_cast<std::int64_t>(r.uniform(1.55e9, 1.79e9));
  // An exponential delay with a mean of five days, at least zero, so closing does not precede
  // creation. It is drawn for open requests too, which keeps the number of draws here the same for
  // each row.
  c.closed = c.created + static_cast<std::int64_t>(-std::log(1.0 - r.uniform()) * 5 * 86400);
  return c;
}

// The formatted text must stay below 512 bytes, because snprintf returns the full length and
// append relies on it. The arguments go through C varargs, so a std::string has to be passed as
// c_str().
void put(std::string& out, const char* fmt, auto... args) {
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, fmt, args...);
  out.append(buf, static_cast<std::size_t>(n));
}

// "YYYY-MM-DDTHH:MM:SS.mmm" of `secs` seconds after 1970-01-01T00:00:00.
void put_stamp(std::string& out, std::int64_t secs, int millis) {
  std::int64_t days = secs / 86400, tod = secs % 86400;
  // Division rounds towards zero, so a time before 1970 needs a borrow: -1 second gives day 0 and
  // -1, which becomes day -1 and 86399, that is 23:59:59 on 1969-12-31.
  if (tod < 0) tod += 86400, --days;
  // Counts days from 0000-03-01, in eras of 400 years or 146097 days. With years starting in
  // March, the leap day is the last day of its year and the month lengths follow one formula. Day
  // 0 of 1970 gives z = 719468 and era 4.
  const std::int64_t z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Removes the leap days before dividing by 365. For 1970-01-01, doe is 135080, yoe is 369, doy
  // is 306 and mp is 10, which gives day 1 and month 1.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, hence the extra one: 369 + 1600 +
  // 1 = 1970.
  const int y = static_cast<int>(yoe + era * 400 + (m <= 2));
  put(out, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", y, m, d, static_cast<int>(tod / 3600),
      static_cast<int>(tod / 60 % 60), static_cast<int>(tod % 60), millis);
}

std::int64_t instant(Rng& r) { return static_cast<std::int64_t>(r.uniform(1.2e9, 1.75e9)); }

// A text as a JSON string (quote, backslash and line feed escaped).
void put_string(std::string& out, const std::string& text) {
  out += '"';
  for (const char ch : text) {
    // The backslash goes in ahead of the character, which the last line of the loop then adds.
    // Other control characters and UTF-8 bytes pass through as they are, so texts must not contain
    // further control characters.
    if (ch == '"' || ch == '\\') out += '\\';
    if (ch == '\n') {
      out += "\\n";
      continue;
    }
    out += ch;
  }
  out += '"';
}

// A free-text description of 150 to 500 bytes, made of a few sentences.
void put_description(std::string& out, Rng& r) {
  // Collected unescaped, then escaped once by put_string at the end, so the sentences may hold
  // plain quotes and line feeds, as the one about the blocked unit does.
  std::string t;
  const int sentences = 2 + static_cast<int>(r.below(4));
  for (int i = 0; i < sentences; ++i) {
    switch (r.below(4)) {
      case 0:
        put(t, "Caller reports %s %s near the %s corner of %s %s. ", word(r), kTopics[r.below(20)],
            word(r), word(r), kSuffixes[r.below(7)]);
        break;
      case 1:
        put(t,
            "Condition has been present for about %u days and is getting worse after the %s rain. ",
            static_cast<unsigned>(r.below(60) + 1), word(r));
        break;
      case 2:
        put(t, "Resident at unit %u says \"%s %s\" blocks access; please call back before %u pm.\n",
            static_cast<unsigned>(r.below(900) + 100), word(r), word(r),
            static_cast<unsigned>(r.below(8) + 1));
        break;
      default:
        put(t, "Second report this month from the %s block, ref %08x; see photos attached by %s. ",
            word(r), static_cast<unsigned>(r.next()), word(r));
    }
  }
  put_string(out, t);
}

// Whether a service row leaves the member out altogether.
bool service_absent(Kind kind, const RowContext& c, Rng& r) {
  switch (kind) {
    // A resolution exists for closed and cancelled requests alone. This case makes no draw, while
    // Media uses one; main asks after its own 5% omission, so about 19% of service rows carry
    // media.
    case Kind::Resolution:
      return c.status != 0 && c.status != 5;
    case Kind::Media:
      return r.uniform() >= 0.2;
    default:
      return false;
  }
}

// Appends exactly one JSON value, quotes included. Kinds written with put alone must spell out
// their JSON escapes in the format, while those using put_string pass raw text. row counts across
// pages, which makes the numbers built from row + 1 unique within a run.
void put_value(std::string& out, Kind kind, std::size_t row, Rng& r, const RowContext& ctx) {
  const Pools& p = pools();
  const bool open = ctx.status != 0 && ctx.status != 5;
  switch (kind) {
    case Kind::Id:
      put(out, "\"row-%04x-%07zu\"", static_cast<unsigned>(r.below(65536)), row + 1);
      break;
    case Kind::Name:
      put(out, "\"%s %s\"", word(r), word(r));
      break;
    case Kind::Category:
      put(out, "\"%s\"", kCategories[r.below(std::size(kCategories))]);
      break;
    case Kind::Description:
      put(out, "\"Reported %s issue near %s %s%s\"", word(r), word(r), kStreets[r.below(3)],
          r.uniform() < 0.03 ? " \\\"urgent\\\"\\n see caf\\u00e9 notes" : "");
      break;
    case Kind::Amount:
      // Exponential with a mean of 2500, so small amounts are common and large ones rare. Like the
      // other numbers here, it is sent as a JSON string.
      put(out, "\"%.2f\"", -std::log(1.0 - r.uniform()) * 2500);
      break;
    case Kind::Count:
      put(out, "\"%d\"", static_cast<int>(std::fabs(40 + 6 * r.normal())));
      break;
    case Kind::Ratio:
      // The power runs from 10^-6 to 10^3, so values spread from around 0.001 to around a million
      // and %.6g sometimes switches to exponent notation. The cast to int comes before the
      // subtraction because an unsigned 0 - 6 would wrap.
      put(out, "\"%.6g\"", r.normal() * 1e3 * std::pow(10.0, static_cast<int>(r.below(10)) - 6));
      break;
    case Kind::Boolean:
      out += r.below(2) ? "true" : "false";
      break;
    case Kind::FixedZ:
      out += '"';
      put_stamp(out, instant(r), static_cast<int>(r.below(1000)));
      out += "Z\"";
      break;
    case Kind::FixedOffset: {
      static const int kOffsets[] = {-300, -240, 0, 60, 120, 330};  // minutes east of UTC
      const int off = kOffsets[r.below(6)];
      out += '"';
      // The offset is added to the clock reading and then printed, so the text still denotes the
      // drawn instant: 330 moves the clock 5.5 hours ahead and is written as +05:30.
      put_stamp(out, instant(r) + off * 60, static_cast<int>(r.below(1000)));
      put(out, "%c%02d:%02d\"", off < 0 ? '-' : '+', std::abs(off) / 60, std::abs(off) % 60);
      break;
    }
    case Kind::Floating:
      out += '"';
      put_stamp(out, instant(r), 0);
      out += '"';
      break;
    case Kind::Url:
      put(out, "{\"url\":\"https://example.org/permits/%u\",\"description\":\"Permit %s\"}",
          static_cast<unsigned>(r.below(1000000)), word(r));
      break;
    case Kind::Photo:
      put(out, "\"%08x-%04x.jpg\"", static_cast<unsigned>(r.next()),
          static_cast<unsigned>(r.below(65536)));
      break;
    case Kind::Document:
      put(out,
          "{\"file_id\":\"%08x\",\"filename\":\"%s report "
          "%u.pdf\",\"content_type\":\"application/pdf\"}",
          static_cast<unsigned>(r.next()), word(r), static_cast<unsigned>(r.below(1000)));
      break;
    case Kind::Point:
      put(out, "{\"type\":\"Point\",\"coordinates\":[%.6f,%.6f]}", r.uniform(-88, -87.5),
          r.uniform(41.6, 42.1));
      break;
    case Kind::Location:
      put(out,
          "{\"latitude\":\"%.6f\",\"longitude\":\"%.6f\",\"human_address\":\"{\\\"address\\\": "
          "\\\"%u %s AVE\\\", \\\"city\\\": \\\"Chicago\\\", \\\"state\\\": \\\"IL\\\", "
          "\\\"zip\\\": \\\"606%02u\\\"}\"}",
          r.uniform(41.6, 42.1), r.uniform(-88, -87.5), static_cast<unsigned>(r.below(9999) + 1),
          kWords[r.below(20)], static_cast<unsigned>(r.below(99) + 1));
      break;
    case Kind::Polygon: {
      const double x = r.uniform(-88, -87.5), y = r.uniform(41.6, 42.1), d = 0.001;
      // The ring's last corner repeats the first, as GeoJSON requires of a polygon.
      put(out,
          "{\"type\":\"Polygon\",\"coordinates\":[[[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f],"
          "[%.6f,%.6f],[%.6f,%.6f]]]}",
          x, y, x + d, y, x + d, y + d, x, y + d, x, y);
      break;
    }
    case Kind::Version:
      put(out, "\"rv-%010u\"", static_cast<unsigned>(r.next() >> 33));
      break;
    case Kind::Zip:
      put(out, "\"606%02u\"", static_cast<unsigned>(r.below(99) + 1));
      break;
    case Kind::RequestNumber:
      // Takes the year from the creation time with a mean year of 365.25 days: 1600000000 /
      // 31557600 is 50, so 2020 and the prefix SR20.
      put(out, "\"SR%02u-%08zu\"", static_cast<unsigned>((1970 + ctx.created / 31557600) % 100),
          row + 1);
      break;
    case Kind::Status:
      put_string(out, kStatuses[ctx.status]);
      break;
    case Kind::Agency:
      put_string(out, p.agencies[skewed(r, p.agencies.size())]);
      break;
    case Kind::RequestCategory:
      put_string(out, p.categories[skewed(r, p.categories.size())]);
      break;
    case Kind::Origin:
      put_string(out, kOrigins[skewed(r, std::size(kOrigins))]);
      break;
    case Kind::Address:
      put_string(out, p.addresses[ctx.address]);
      break;
    case Kind::City:
      put_string(out, p.cities[ctx.city]);
      break;
    case Kind::RequestZip:
      put_string(out, p.zips[ctx.zip]);
      break;
    case Kind::LongText:
      put_description(out, r);
      break;
    case Kind::Resolution:
      put_string(out, p.resolutions[skewed(r, p.resolutions.size())]);
      break;
    case Kind::Created:
      out += '"';
      put_stamp(out, ctx.created, 0);
      out += '"';
      break;
    case Kind::Closed:
      // An open request has a null closing date here, whereas its resolution is missing
      // altogether, so readers meet both forms of a gap.
      if (open) {
        out += "null";
        break;
      }
      out += '"';
      put_stamp(out, ctx.closed, 0);
      out += '"';
      break;
    case Kind::Due:
      if (r.uniform() < 0.4) {
        out += "null";
        break;
      }
      out += '"';
      put_stamp(out, ctx.created + static_cast<std::int64_t>(3 + r.below(28)) * 86400, 0);
      out += '"';
      break;
    case Kind::Updated:
      out += '"';
      // Falls within a day after the last event of the request: its closing, or its creation while
      // it is open.
      put_stamp(out, (open ? ctx.created : ctx.closed) + static_cast<std::int64_t>(r.below(86400)),
                static_cast<int>(r.below(1000)));
      out += "Z\"";
      break;
    case Kind::District:
      put(out, "\"%u\"", static_cast<unsigned>(1 + ctx.address % 50));
      break;
    case Kind::Hours:
      put(out, "\"%.1f\"", static_cast<double>(ctx.closed - ctx.created) / 3600);
      break;
    case Kind::Media:
      put(out, "{\"url\":\"https://311.example.org/media/%08x%04x.jpg\"}",
          static_cast<unsigned>(r.next()), static_cast<unsigned>(r.below(65536)));
      break;
    case Kind::Place: {
      // The address as the portal sends it: a JSON object inside a JSON string.
      const auto [lat, lon] = p.places[ctx.address];
      // The pool texts go into the nested JSON without escaping, which works because addresses,
      // cities and zips contain no quotes or backslashes. A pool entry with either would need
      // escaping twice.
      put(out,
          "{\"latitude\":\"%.8f\",\"longitude\":\"%.8f\",\"human_address\":\"{\\\"address\\\": "
          "\\\"%s\\\", \\\"city\\\": \\\"%s\\\", \\\"state\\\": \\\"IL\\\", "
          "\\\"zip\\\": \\\"%s\\\"}\"}",
          lat, lon, p.addresses[ctx.address].c_str(), p.cities[ctx.city].c_str(),
          p.zips[ctx.zip].c_str());
      break;
    }
    case Kind::Spot: {
      const auto [lat, lon] = p.places[ctx.address];
      // GeoJSON puts longitude first, the reverse of the order in which places stores the pair.
      put(out, "{\"type\":\"Point\",\"coordinates\":[%.8f,%.8f]}", lon, lat);
      break;
    }
  }
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // because buffered bytes may reach the disk only then, and a full disk can show up at this
  // point.
  return std::fclose(f) == 0 && ok;
}

std::string header(const std::vector<Column>& cols, bool types) {
  std::string out = "[";
  for (std::size_t j = 0; j < cols.size(); ++j) {
    if (j) out += ',';
    out += '"';
    out += types ? std::string(cols[j].type) : cols[j].name;
    out += '"';
  }
  return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: generate SHAPE ROWS DIR\n");
    return 2;
  }
  const std::vector<Column> cols = shape(argv[1]);
  const std::size_t rows = std::strtoull(argv[2], nullptr, 10);
  const std::string dir = argv[3];
  // strtoull returns 0 for text that does not start with a number, so such a row count ends here
  // as well.
  if (cols.empty() || rows == 0) {
    std::fprintf(stderr, "unknown shape or no rows\n");
    return 2;
  }
  constexpr std::size_t kPageRows = 50000;
  const bool service = std::string(argv[1]) == "service";
  Rng r{20240115};
  std::string page;
  // 120000 rows give pages of 50000, 50000 and 20000. The generator runs on across pages, so a
  // larger case of the same shape begins with the same full pages as a smaller one.
  for (std::size_t first = 0, n = 1; first < rows; first += kPageRows, ++n) {
    page.clear();
    page += '[';
    for (std::size_t row = first; row < std::min(rows, first + kPageRows); ++row) {
      page += row == first ? "{" : ",{";
      const RowContext ctx = service ? service_row(r) : RowContext{};
      for (std::size_t j = 0; j < cols.size(); ++j) {
        // One draw decides both gaps from opposite ends of its range: above 0.95 the member is
        // left out, below 0.01 it is null. Column 0 also uses a draw but ignores it.
        const double u = r.uniform();
        if (j > 0 && u > 0.95) continue;
        if (service && service_absent(cols[j].kind, ctx, r)) continue;
        // A comma may precede each later member because column 0 is always written; if it could be
        // missing, the object would start with a comma.
        if (j > 0) page += ',';
        page += '"';
        page += cols[j].name;
        page += "\":";
        if (j > 0 && u < 0.01)
          page += "null";
        else
          put_value(page, cols[j].kind, row, r, ctx);
      }
      page += '}';
    }
    page += ']';
    // The zero-padded number keeps file names in page order when sorted as text, up to page 999.
    // The directory must already exist, as fopen does not create it.
    char name[32];
    std::snprintf(name, sizeof name, "/page%03zu.json", n);
    if (!write_file(dir + name, page)) {
      std::fprintf(stderr, "cannot write %s%s\n", dir.c_str(), name);
      return 1;
    }
  }
  if (!write_file(dir + "/names.json", header(cols, false)) ||
      !write_file(dir + "/types.json", header(cols, true)))
    return 1;
  return 0;
}
