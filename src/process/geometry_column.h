// Geometry columns in the form of the sf package: a list of sfg objects
// classed c("sfc_KIND", "sfc") with the attributes precision, n_empty, bbox
// and crs. An absent value and a present but empty one give the same sfg;
// only absent values count in n_empty. The bbox spans, per axis, every
// coordinate that is not NaN (infinities included); an axis with none is NA.
// It is classed "bbox", as sf's own boxes are.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parse/geometry.h"
#include "rinterface/handle.h"

namespace veltadex {

// One geometry column built piece by piece in row order into a list of the
// length counted ahead, so that pieces can be added while later rows are
// still being read. T: Position (kind "POINT"), Path ("LINESTRING",
// "MULTIPOINT"), PathList ("POLYGON", "MULTILINESTRING") or PolygonList
// ("MULTIPOLYGON").
template <class T>
class SfcBuilder {
 public:
  // Evaluates "sf::st_crs(4326)"; a failure of that evaluation throws
  // Failure, before any row is built.
  SfcBuilder(std::string_view kind, std::size_t rows);
  ~SfcBuilder();
  SfcBuilder(const SfcBuilder&) = delete;
  SfcBuilder& operator=(const SfcBuilder&) = delete;
  // False, and nothing added, when the piece overruns the rows counted.
  bool add(std::span<const std::optional<T>> piece);
  bool full() const { return next_ == rows_; }
  // The column with its attributes, once full.
  r::Handle finish();

 private:
  struct State;
  std::string kind_;
  std::size_t rows_, next_ = 0, n_empty_ = 0;
  r::Handle crs_, cls_, list_;
  std::unique_ptr<State> state_;
};

}  // namespace veltadex
