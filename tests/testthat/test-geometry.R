skip_if_not_installed("sf")

sfc_attributes <- c("class", "precision", "n_empty", "bbox", "crs")
# A "bbox" attribute in sf's own form.
bbox <- function(...) structure(c(...), names = c("xmin", "ymin", "xmax", "ymax"), class = "bbox")
no_bbox <- bbox(NA_real_, NA_real_, NA_real_, NA_real_)

# A GeoJSON geometry cell of `type` around the coordinates text.
geo <- function(type, coords) sprintf('{"type":"%s","coordinates":%s}', type, coords)

# The sfg without its class, so that values compare as plain vectors.
bare <- function(g) {
  attr(g, "class") <- NULL
  g
}

matrix2 <- function(...) matrix(c(...), ncol = 2, byrow = TRUE)

# Every missing coordinate is NaN, never R's NA (expect_identical does not
# tell them apart).
expect_nan_only <- function(x) {
  x <- unlist(x)
  expect_identical(is.nan(x), is.na(x))
}

# Runs `expr` with `::` in the global environment (where the library evaluates
# its R code) answered by `fn(pkg, name)`.
with_colons <- function(fn, expr) {
  assign("::", function(pkg, name) fn(deparse(substitute(pkg)), deparse(substitute(name))),
         envir = globalenv())
  on.exit(rm("::", envir = globalenv()))
  expr
}

test_that("every geometry column carries the sfc attributes in order", {
  kinds <- c(point = "POINT", line = "LINESTRING", polygon = "POLYGON", multipoint = "MULTIPOINT",
             multiline = "MULTILINESTRING", multipolygon = "MULTIPOLYGON")
  coords <- c(point = "[1,2]", line = "[[1,2],[3,4]]", polygon = "[[[0,0],[1,0],[0,1],[0,0]]]",
              multipoint = "[[1,2]]", multiline = "[[[1,2],[3,4]]]",
              multipolygon = "[[[[0,0],[1,0],[0,1],[0,0]]]]")
  boxes <- list(point = bbox(1, 2, 1, 2), line = bbox(1, 2, 3, 4), polygon = bbox(0, 0, 1, 1),
                multipoint = bbox(1, 2, 1, 2), multiline = bbox(1, 2, 3, 4), multipolygon = bbox(0, 0, 1, 1))
  for (type in names(kinds)) {
    for (rows in list(c(geo("Point", coords[[type]]), "null"), character(0))) {
      page <- paste0("[", paste(sprintf('{"g":%s}', rows), collapse = ","), "]")
      col <- call_parse(page, '["g"]', json_array(type))$g
      expect_identical(names(attributes(col)), sfc_attributes)
      expect_identical(class(col), c(paste0("sfc_", kinds[[type]]), "sfc"))
      expect_identical(attr(col, "precision"), 0)
      expect_identical(attr(col, "n_empty"), if (length(rows)) 1L else 0L)
      expect_identical(attr(col, "bbox"), if (length(rows)) boxes[[type]] else no_bbox)
      expect_identical(attr(col, "crs"), sf::st_crs(4326))
      expect_length(col, length(rows))
      for (g in col) expect_identical(class(g), c("XY", kinds[[type]], "sfg"))
    }
  }
})

test_that("point cells need exactly two numbers; anything else is an empty point", {
  col <- one_column("point", list(
    geo("Point", "[-87.62,41.88]"), geo("Polygon", "[1,2]"), geo("Point", "[18446744073709551615,-3]"),
    geo("Point", "[1,2,3]"), geo("Point", "[1]"), geo("Point", '["1","2"]'), geo("Point", "[[1,2]]"),
    '{"Coordinates":[1,2]}', "null", NULL, '"POINT (1 2)"', "[1,2]", "5"))
  got <- lapply(col, bare)
  expect_identical(got[1:3], list(c(-87.62, 41.88), c(1, 2), c(2^64, -3)))
  for (g in got[-(1:3)]) {
    expect_identical(g, c(NaN, NaN))
    expect_nan_only(g)
  }
  expect_identical(attributes(col[[1]]), list(class = c("XY", "POINT", "sfg")))
  expect_identical(attr(col, "n_empty"), 10L)
})

test_that("line and multipoint cells keep the pairs of numbers; empty is not absent", {
  for (type in c("line", "multipoint")) {
    col <- one_column(type, list(
      geo("LineString", '[[1,2],[3],[4,5,6],"a",[7,"b"],[9,10]]'),
      geo("LineString", "[[0,0],[1,2],[3,4]]"),
      geo("LineString", "[]"), geo("LineString", "[[1]]"), "null", geo("LineString", '{"a":[1,2]}')))
    expect_identical(bare(col[[1]]), matrix2(1, 2, 9, 10))
    expect_identical(unclass(col[[2]]), structure(c(0, 1, 3, 0, 2, 4), dim = c(3L, 2L)))
    expect_identical(names(attributes(col[[2]])), c("dim", "class"))
    for (g in col[3:6]) expect_identical(g, col[[3]])
    expect_identical(dim(col[[3]]), c(0L, 2L))
    expect_identical(attr(col, "n_empty"), 2L)
  }
  # Long and short paths side by side keep their own dimensions.
  long <- matrix2(rbind(seq(0.5, 400), -seq(0.5, 400)))
  col <- one_column("line", list(
    geo("LineString", jsonlite::toJSON(long, digits = NA)), geo("LineString", "[[1,2],[3,4]]"),
    geo("LineString", "[[5,6],[7,8]]")))
  expect_identical(lapply(col, bare), list(long, matrix2(1, 2, 3, 4), matrix2(5, 6, 7, 8)))
})

test_that("polygon and multiline cells keep every position, with NaN for what is missing", {
  for (type in c("polygon", "multiline")) {
    col <- one_column(type, list(
      geo("Polygon", '[[[0,0],[1],"a",[2,3,4]],[]]'),
      geo("Polygon", "[[0,0],[1,1]]"),
      geo("Polygon", "[]"), "null", geo("Polygon", "5")))
    rings <- bare(col[[1]])
    expect_identical(rings, list(matrix2(0, 0, 1, NaN, NaN, NaN, 2, 3), matrix(numeric(0), 0, 2)))
    expect_identical(lapply(rings, function(r) names(attributes(r))), list("dim", "dim"))
    nan_ring <- matrix2(NaN, NaN, NaN, NaN)
    expect_identical(bare(col[[2]]), list(nan_ring, nan_ring))
    expect_nan_only(lapply(col, bare))
    for (g in col[3:5]) expect_identical(g, col[[3]])
    expect_identical(bare(col[[3]]), list())
    expect_identical(attr(col, "n_empty"), 2L)
  }
})

test_that("multipolygon cells read each polygon's rings", {
  col <- one_column("multipolygon", list(
    geo("MultiPolygon", "[[[[0,0],[1,0],[1,1],[0,0]]],[[[5,5],[6]],[]]]"),
    geo("MultiPolygon", "[[[0,0]]]"), geo("MultiPolygon", "[[]]"), geo("MultiPolygon", "[]"), NULL))
  square <- matrix2(0, 0, 1, 0, 1, 1, 0, 0)
  expect_identical(bare(col[[1]]), list(list(square), list(matrix2(5, 5, 6, NaN), matrix(numeric(0), 0, 2))))
  expect_identical(bare(col[[2]]), list(list(matrix2(NaN, NaN, NaN, NaN))))
  expect_nan_only(lapply(col, bare))
  expect_identical(bare(col[[3]]), list(list()))
  expect_identical(col[[4]], col[[5]])
  expect_identical(attr(col, "n_empty"), 1L)
})

test_that("a nested level that is not an array fails the whole call", {
  cases <- list(
    list("polygon", "[0,0]", "element 1 of \"coordinates\" is a number, not an array"),
    list("multiline", "[[[1,2],[3,4]],5]", "element 2 of \"coordinates\" is a number"),
    list("multipolygon", "[[0,0]]", "ring 1 of polygon 1 of \"coordinates\" is a number"),
    list("multipolygon", '[[[[1,2]]],"x"]', "polygon 2 of \"coordinates\" is a string"))
  for (case in cases) {
    page <- sprintf('[{"g":%s},{"g":%s}]', geo("X", "[]"), geo("X", case[[2]]))
    expect_panic(call_parse(page, '["g"]', json_array(case[[1]])), diagnostic = case[[3]])
  }
})

test_that("sf takes the columns as its own and reads the same geometries from GeoJSON", {
  cells <- list(
    point = c("[-87.62,41.88]", "[2.5,-1]"),
    line = c("[[0,0],[1,2],[3,4]]", "[[5,5],[6,7]]"),
    polygon = c("[[[0,0],[4,0],[4,4],[0,4],[0,0]],[[1,1],[1,2],[2,2],[1,1]]]", "[[[0,0],[1,0],[0,1],[0,0]]]"),
    multipoint = c("[[1,2],[3,4]]", "[[5,6]]"),
    multiline = c("[[[0,0],[1,1]],[[2,2],[3,3]]]", "[[[4,4],[5,5]]]"),
    multipolygon = c("[[[[0,0],[1,0],[0,1],[0,0]]],[[[5,5],[6,5],[5,6],[5,5]]]]", "[[[[0,0],[2,0],[0,2],[0,0]]]]"))
  geojson_type <- c(point = "Point", line = "LineString", polygon = "Polygon", multipoint = "MultiPoint",
                    multiline = "MultiLineString", multipolygon = "MultiPolygon")
  rows <- vapply(1:2, function(i) {
    paste0("{", paste(sprintf('"%s":%s', names(cells), vapply(names(cells), function(t)
      geo(geojson_type[[t]], cells[[t]][i]), "")), collapse = ","), "}")
  }, "")
  res <- call_parse(paste0("[", paste(rows, collapse = ","), "]"), json_array(names(cells)),
                    json_array(names(cells)))
  for (type in names(cells)) {
    col <- res[[type]]
    file <- tempfile(fileext = ".geojson")
    writeLines(sprintf('{"type":"FeatureCollection","features":[%s]}', paste(sprintf(
      '{"type":"Feature","properties":{},"geometry":%s}', geo(geojson_type[[type]], cells[[type]])),
      collapse = ",")), file)
    theirs <- sf::st_geometry(sf::read_sf(file, quiet = TRUE))
    unlink(file)
    expect_identical(class(col), class(theirs))
    expect_identical(sf::st_coordinates(col), sf::st_coordinates(theirs))
    expect_identical(sf::st_as_text(col), sf::st_as_text(theirs))
    expect_true(sf::st_crs(col) == sf::st_crs(theirs))
    expect_identical(attr(col, "bbox"), attr(theirs, "bbox"))
    frame <- sf::st_sf(id = 1:2, geometry = col)
    expect_s3_class(frame, "sf")
    expect_identical(sf::st_geometry(frame)[[2]], col[[2]])
    expect_output(print(frame), toupper(geojson_type[[type]]))
  }
})

test_that("the bbox spans every coordinate that is not NaN, as sf computes it", {
  # The box sf computes for the same geometries (without the crs that sf
  # leaves on the box of a column without geometries).
  sf_box <- function(col) {
    box <- attr(sf::st_sfc(lapply(col, identity), crs = 4326), "bbox")
    attr(box, "crs") <- NULL
    box
  }
  cases <- list(
    list("point", list(geo("Point", "[1,2]"), "null", geo("Point", "[-3,5]"), geo("Point", "[1]")),
         bbox(-3, 2, 1, 5)),
    # A large coordinate that R's own parser reads exactly under valgrind too.
    list("line", list(geo("LineString", "[[0,9007199254740992],[2,3]]"), geo("LineString", "[]"), NULL),
         bbox(0, 3, 2, 2^53)),
    list("multipolygon", list("null", geo("MultiPolygon", "[[[[4,0],[1,-2],[0,1],[4,0]]],[[]]]")),
         bbox(0, -2, 4, 1)),
    list("location", list('{"latitude":"nan","longitude":"inf"}', '{"latitude":"1","longitude":"-inf"}',
                          '{"latitude":"2"}'), bbox(-Inf, 1, Inf, 1)),
    list("point", list("null", NULL), no_bbox),
    list("multiline", list(geo("MultiLineString", "[[],[]]")), no_bbox),
    list("point", list(), no_bbox))
  for (case in cases) {
    col <- one_column(case[[1]], case[[2]])
    if (case[[1]] == "location") col <- col$geometry
    expect_identical(attr(col, "bbox"), case[[3]], info = case[[1]])
    expect_identical(attr(col, "bbox"), sf_box(col), info = case[[1]])
  }
  # sf's tools take the box as their own: a plot, and a crop to it that keeps
  # every geometry.
  col <- one_column("polygon", list(geo("Polygon", "[[[0,0],[1,0],[0,1],[0,0]]]"), "null",
                                    geo("Polygon", "[[[2,2],[3,2],[3,3],[2,2]]]")))
  expect_identical(sf::st_bbox(col), structure(bbox(0, 0, 3, 3), crs = sf::st_crs(4326)))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_no_error(plot(col))
  expect_length(suppressWarnings(sf::st_crop(col, sf::st_bbox(col))), 2)
})

test_that("NaN coordinates of rings and lines are passed over; an axis without others is NA", {
  # sf's own box is all NA for any column with such a coordinate.
  col <- one_column("polygon", list(geo("Polygon", '[[[0,1],[2],["a",7]]]'), geo("Polygon", "[]")))
  expect_identical(attr(col, "bbox"), bbox(0, 1, 2, 7))
  col <- one_column("multiline", list(geo("MultiLineString", "[[[0],[2,null]]]")))
  expect_identical(attr(col, "bbox"), bbox(0, NA, 2, NA))
})

test_that("the crs is evaluated once per geometry or location column, and its failure fails the call", {
  calls <- 0
  counting <- function(pkg, name) {
    if (pkg == "sf") calls <<- calls + 1
    getExportedValue(pkg, name)
  }
  res <- with_colons(counting, call_parse(
    '[{"a":{"coordinates":[1,2]},"b":{"coordinates":[[1,2]]}}]', '["a","b","c","d"]',
    '["point","line","location","number"]'))
  expect_identical(calls, 3)
  expect_identical(attr(res$a, "crs"), sf::st_crs(4326))
  with_colons(counting, call_parse("[]", '["a"]', '["point"]'))
  expect_identical(calls, 4)
  with_colons(counting, call_parse('[{"a":"1"}]', '["a"]', '["number"]'))
  expect_identical(calls, 4)

  failing <- function(pkg, name) stop("there is no package called 'sf'")
  res <- with_colons(failing, expect_panic(call_parse('[{"a":{"coordinates":[1,2]}}]', '["a"]', '["point"]'),
                                           diagnostic = "sf::st_crs(4326)"))
  expect_match(res$diagnostic, "there is no package called 'sf'", fixed = TRUE)
})
