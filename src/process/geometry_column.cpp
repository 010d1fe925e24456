#include "process/geometry_column.h"

#include <climits>
#include <string>

#include "base/failure.h"
#include "rinterface/objects.h"

namespace veltadex {

namespace {

using r::Batch;
using r::Sexp;
using r::Type;

// Stored under the column's class vector, which every sfg of the column
// shares, so a row costs its own vectors and nothing else.
r::Handle sfg_class(std::string_view kind) {
  const std::string_view texts[] = {"XY", kind, "sfg"};
  return r::character_vector(texts);
}

// Inside a batch every new object goes into its already reachable parent
// before anything else is allocated; fill and attributes follow.

// What a column's rows share while they are written: the "dim" vectors of
// the usual short paths, used by every matrix of the column with that row
// count (R never changes an attribute value in place; a cached vector stays
// reachable through the first matrix that carries it), and the bounding box,
// grown by each coordinate as it is copied so that no second pass is needed.
struct ColumnState {
  static constexpr std::size_t kDims = 256;
  Sexp dims[kDims] = {};
  BoundingBox box;
};

Sexp coord_matrix(Batch& b, ColumnState& state, Sexp parent, std::size_t index, const Path& path) {
  const std::size_t n = path.size();
  Sexp m = b.alloc(Type::Double, 2 * n);
  b.set_element(parent, index, m);
  double* d = b.doubles(m);
  for (std::size_t i = 0; i < n; ++i) {
    d[i] = path[i].x;
    d[n + i] = path[i].y;
    state.box.add(path[i]);
  }
  if (n >= ColumnState::kDims) {
    b.set_dim(m, n, 2);
    return m;
  }
  Sexp& dim = state.dims[n];
  if (dim == nullptr) {
    // Linked to the stored matrix at once; R protects the value while it
    // conses the attribute cell.
    dim = b.alloc(Type::Integer, 2);
    int* rc = b.integers(dim);
    rc[0] = static_cast<int>(n);
    rc[1] = 2;
  }
  b.set_attribute(m, "dim", dim);
  return m;
}

void build_sfg(Batch& b, ColumnState& state, Sexp column, std::size_t index, Sexp cls,
               const std::optional<Position>& p) {
  if (p) state.box.add(*p);
  Sexp v = b.alloc(Type::Double, 2);
  b.set_element(column, index, v);
  double* d = b.doubles(v);
  d[0] = p ? p->x : missing_coordinate();
  d[1] = p ? p->y : missing_coordinate();
  b.set_attribute(v, "class", cls);
}

void build_sfg(Batch& b, ColumnState& state, Sexp column, std::size_t index, Sexp cls,
               const std::optional<Path>& p) {
  static const Path none;
  b.set_attribute(coord_matrix(b, state, column, index, p ? *p : none), "class", cls);
}

void build_sfg(Batch& b, ColumnState& state, Sexp column, std::size_t index, Sexp cls,
               const std::optional<PathList>& p) {
  Sexp list = b.alloc(Type::List, p ? p->size() : 0);
  b.set_element(column, index, list);
  if (p)
    for (std::size_t j = 0; j < p->size(); ++j) coord_matrix(b, state, list, j, (*p)[j]);
  b.set_attribute(list, "class", cls);
}

void build_sfg(Batch& b, ColumnState& state, Sexp column, std::size_t index, Sexp cls,
               const std::optional<PolygonList>& p) {
  Sexp list = b.alloc(Type::List, p ? p->size() : 0);
  b.set_element(column, index, list);
  if (p) {
    for (std::size_t j = 0; j < p->size(); ++j) {
      const PathList& rings = (*p)[j];
      Sexp polygon = b.alloc(Type::List, rings.size());
      b.set_element(list, j, polygon);
      for (std::size_t k = 0; k < rings.size(); ++k) coord_matrix(b, state, polygon, k, rings[k]);
    }
  }
  b.set_attribute(list, "class", cls);
}

r::Handle wgs84_crs() {
  constexpr std::string_view code = "sf::st_crs(4326)";
  r::EvalResult crs = r::eval_text(code);
  if (crs.failure)
    throw Failure("a geometry column needs the coordinate reference system from R: " +
                  *crs.failure);
  return std::move(crs.value);
}

// Sets the five sfc attributes, in the order sf lists them.
void make_sfc(const r::Handle& list, std::string_view kind, std::size_t n_empty,
              const BoundingBox& box, const r::Handle& crs) {
  std::string cls = "sfc_";
  for (char c : kind) cls += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  const std::string_view classes[] = {cls, "sfc"};
  r::set_attribute(list, "class", r::character_vector(classes));

  const double precision = 0;
  r::set_attribute(list, "precision", r::double_vector({&precision, 1}));

  if (n_empty > INT_MAX) throw Failure("a geometry column has more empty rows than R can count");
  const int empty = static_cast<int>(n_empty);
  r::set_attribute(list, "n_empty", r::integer_vector({&empty, 1}));

  // An axis without a coordinate that is not NaN has no extent: NA both ends,
  // which is also what a column without coordinates gets.
  const double na = r::na_real();
  const double corners[] = {box.has_x() ? box.xmin : na, box.has_y() ? box.ymin : na,
                            box.has_x() ? box.xmax : na, box.has_y() ? box.ymax : na};
  const std::string_view names[] = {"xmin", "ymin", "xmax", "ymax"};
  r::Handle bbox = r::double_vector(corners);
  r::set_attribute(bbox, "names", r::character_vector(names));
  // Classed as sf classes its own boxes: st_bbox() hands this vector on, and
  // an unclassed one is not taken for a box (st_crop() to it drops every row).
  r::set_text_attribute(bbox, "class", "bbox");
  r::set_attribute(list, "bbox", bbox);

  r::set_attribute(list, "crs", crs);
}

}  // namespace

template <class T>
struct SfcBuilder<T>::State : ColumnState {};

// Asks for the reference system first so that a session without sf fails
// before any row is built. Absent rows count as empty.
template <class T>
SfcBuilder<T>::SfcBuilder(std::string_view kind, std::size_t rows)
    : kind_(kind),
      rows_(rows),
      crs_(wgs84_crs()),
      cls_(sfg_class(kind)),
      list_(r::alloc_vector(Type::List, rows)),
      state_(std::make_unique<State>()) {}

template <class T>
SfcBuilder<T>::~SfcBuilder() = default;

template <class T>
bool SfcBuilder<T>::add(std::span<const std::optional<T>> piece) {
  if (piece.size() > rows_ - next_) return false;
  if (piece.empty()) return true;
  // The state's cached vectors stay reachable through the list's matrices
  // from one batch to the next.
  r::batch([&](Batch& b) {
    const Sexp list = list_.get();
    const Sexp c = cls_.get();
    ColumnState& state = *state_;
    std::size_t i = next_;
    for (const auto& row : piece) build_sfg(b, state, list, i++, c, row);
  });
  for (const auto& row : piece) n_empty_ += row ? 0 : 1;
  next_ += piece.size();
  return true;
}

template <class T>
r::Handle SfcBuilder<T>::finish() {
  make_sfc(list_, kind_, n_empty_, state_->box, crs_);
  return std::move(list_);
}

template class SfcBuilder<Position>;
template class SfcBuilder<Path>;
template class SfcBuilder<PathList>;
template class SfcBuilder<PolygonList>;

}  // namespace veltadex
