# The reader's rows as Arrow record batches: read back through nanoarrow they
# are the columns parse_data_frame() gives for the same pages; batches take
# each row once; a stream owns its rows and fails cleanly once released.

skip_if_not_installed("nanoarrow")
library(nanoarrow)

meta <- "https://data.example.org/api/views/abcd-1234"
geometry_columns <- c("pt", "l", "mp", "pg", "ml", "mpg")

# Edge values beside the every-kind page: "nan" (a value, not missing), -0,
# out of range, empty texts and one with a NUL byte (missing, as R has no
# such string), empty geometries, an all-missing row.
edge_page <- page(paste0(
  '[{"b":false,"n":"nan","t":"","u":{"url":""},"l":{"coordinates":[]},',
  '"pg":{"coordinates":[]},"mpg":{"coordinates":[]},"mp":{"coordinates":[]}},',
  '{"n":"-0","f":"1969-12-31T23:59:59.000Z","g":"2024-11-03T01:30:00.000"},',
  '{"n":"1e400","t":"\\u0000x"},{}]'))

in_zone <- function(zone, expr) with_global("Sys.timezone", function(...) zone, quiet_na(expr))

# Called inside in_zone() or in_utc(): the reader reads floating timestamps
# in the session's zone.
reader_of <- function(pages) {
  reader <- page_reader(every_kind$names, every_kind$types, meta)
  for (p in pages) add_pages(reader, p)
  reader
}

# An sf column from a WKB column; a null row stands where the sf column
# has an empty geometry.
from_wkb <- function(blobs) {
  lapply(blobs, function(w) if (is.null(w)) NULL else sf::st_as_sfc(structure(list(w), class = "WKB"))[[1]])
}

expect_geometry_matches <- function(blobs, sfc, info) {
  wkb <- from_wkb(blobs)
  missing <- vapply(wkb, is.null, TRUE)
  expect_true(all(sf::st_is_empty(sfc[missing])), info = info)
  expect_equal(wkb[!missing], unclass(sfc)[!missing], info = info)
}

# The batch's data frame (nanoarrow's conversion) against parse_data_frame's.
expect_same_rows <- function(df, frame, info) {
  for (col in c("b", "t", "id", "v", "p", "d"))
    expect_identical(df[[col]], frame[[col]], info = paste(info, col))
  # Missing numbers are nulls and come back as NA; NaN stays a value.
  expect_identical(is.na(df$n) & !is.nan(df$n), is.na(frame$n) & !is.nan(frame$n), info = info)
  expect_identical(df$n[!is.na(df$n)], frame$n[!is.na(frame$n)], info = info)
  expect_identical(is.nan(df$n), is.nan(frame$n), info = info)
  for (col in c("f", "g"))
    expect_identical(as.numeric(df[[col]]), as.numeric(frame[[col]]), info = paste(info, col))
  expect_identical(df$u$url, frame[["u.url"]], info = info)
  expect_identical(df$u$description, frame[["u.description"]], info = info)
  for (col in geometry_columns)
    expect_geometry_matches(df[[col]], frame[[col]], paste(info, col))
  expect_geometry_matches(df$loc$point, frame[["loc.geometry"]], paste(info, "loc"))
  for (part in c("address", "city", "state", "zip"))
    expect_identical(df$loc[[part]], frame[[paste0("loc.", part)]], info = paste(info, part))
}

batch_cases <- list(
  "every kind and edge values" = list(page(every_kind$page), page("[]"), edge_page),
  "missing rows only" = list(page("[{},{}]")),
  "no pages" = list()
)

test_that("a batch is parse_data_frame's columns for the same pages, with one schema", {
  for (name in names(batch_cases)) {
    pages <- batch_cases[[name]]
    frame <- in_zone("America/Chicago", parse_data_frame(pages, every_kind$names, every_kind$types, meta))
    batch <- in_zone("America/Chicago", take_batch(reader_of(pages)))
    expect_s3_class(batch, "nanoarrow_array")
    schema <- infer_nanoarrow_schema(batch)
    # The same types whatever the rows hold.
    formats <- vapply(schema$children, function(x) x$format, "")
    expect_identical(unname(formats), c("b", "g", "tsm:UTC", "tsm:America/Chicago", "u", "u", "u",
                                        "+s", "u", "u", "z", "z", "z", "z", "z", "z", "+s"), info = name)
    expect_identical(schema$children$pt$metadata[["ARROW:extension:name"]], "geoarrow.wkb")
    expect_match(schema$children$loc$children$point$metadata[["ARROW:extension:metadata"]], "EPSG:4326")
    df <- suppressWarnings(as.data.frame(batch))
    expect_identical(nrow(df), nrow(frame), info = name)
    expect_identical(names(df), jsonlite::fromJSON(every_kind$names), info = name)
    if (nrow(frame)) expect_same_rows(df, frame, name)
  }
})

test_that("R's NA is a null and a NaN value keeps its bits apart from it", {
  batch <- in_utc(take_batch(reader_of(list(page('[{"n":"nan"},{"n":null},{"n":"1.5"}]')))))
  n <- batch$children$n
  expect_identical(n$null_count, 1L)
  values <- convert_buffer(n$buffers[[2]])
  expect_true(is.nan(values[[1]]))
  expect_identical(as.logical(convert_buffer(n$buffers[[1]]))[1:3], c(TRUE, FALSE, TRUE))
})

test_that("take_batch takes each row once, and a failed page keeps every row in place", {
  reader <- in_utc(reader_of(list(page(every_kind$page))))
  take <- function() in_utc(take_batch(reader))
  expect_identical(take()$length, 3L)
  expect_identical(take()$length, 0L)
  fixed <- page('[{"n":"7"}]')
  add_pages(reader, list(edge_page, page('[{"n":"1"},'), page(every_kind$page)))
  # Raised by every call that would take rows, which takes none.
  for (i in 1:2) {
    err <- tryCatch(take(), error = identity)
    expect_s3_class(err, "veltadex_page_error")
    expect_identical(err$page, 3)
  }
  expect_error(in_utc(as_nanoarrow_array_stream(reader)), class = "veltadex_page_error")
  expect_output(print(reader), "rows: 7 held, 3 taken", fixed = TRUE)
  # Resolved, the page's rows come in its place: the batch is the frame of
  # the pages after those taken, in page order.
  replace_page(reader, 3, fixed)
  want <- in_utc(parse_data_frame(list(edge_page, fixed, page(every_kind$page)),
                                  every_kind$names, every_kind$types, meta))
  batch <- take()
  expect_identical(batch$length, 8L)
  expect_same_rows(suppressWarnings(as.data.frame(batch)), want, "replaced")
  expect_identical(nrow(collect_frame(reader)), 0L)
})

test_that("a batch or stream whose build fails leaves every row in the reader", {
  fail_builds <- function(n) invisible(.Call(veltadex:::veltadex_fail_next, "batch", n))
  on.exit(fail_builds(0))
  pages <- list(page(every_kind$page), edge_page)
  want <- suppressWarnings(as.data.frame(in_utc(take_batch(reader_of(pages)))))
  reader <- in_utc(reader_of(pages))
  fail_builds(1)
  stderr <- utils::capture.output(type = "message", err <- tryCatch(in_utc(take_batch(reader)), error = identity))
  expect_identical(stderr, character(0))
  expect_s3_class(err, "veltadex_error")
  expect_identical(conditionMessage(err), "Arrow batch: injected failure")
  expect_identical(deparse(conditionCall(err)), "take_batch(reader)")
  expect_output(print(reader), "rows: 7 held, 0 taken", fixed = TRUE)
  expect_equal(suppressWarnings(as.data.frame(in_utc(take_batch(reader)))), want)
  expect_output(print(reader), "rows: 0 held, 7 taken", fixed = TRUE)
  # A stream owns its rows once made: a batch that fails to build can be
  # asked for again.
  stream <- in_utc(as_nanoarrow_array_stream(reader_of(pages)))
  fail_builds(1)
  expect_error(stream$get_next(), "injected failure")
  expect_equal(suppressWarnings(as.data.frame(stream$get_next())), want)
})

test_that("the schema names the zone floating timestamps were read in", {
  zone_of <- function(reader) {
    schema <- infer_nanoarrow_schema(take_batch(reader))
    schema$children$g$format
  }
  make <- function(...) page_reader(every_kind$names, every_kind$types, meta, ...)
  one <- list(page(every_kind$page))
  expect_identical(in_zone(":America/New_York", zone_of(reader_of(one))), "tsm:America/New_York")
  expect_identical(in_zone("Nowhere/Special", zone_of(reader_of(one))), "tsm:UTC")
  expect_identical(in_zone("UTC", zone_of(make(tz = "Asia/Tokyo"))), "tsm:Asia/Tokyo")
  long <- paste0(":", strrep("x/", 70), "America/Chicago")
  expect_identical(in_zone(long, zone_of(reader_of(one))), "tsm:UTC")
})

test_that("a reader streams its rows in batches of one schema that survive an IPC round trip", {
  # Batches of at least 5 rows: whole pages of 3 and 4 rows gathered. The
  # batch of an identical reader is the reference (its rows were checked
  # against parse_data_frame() above).
  pages <- list(page(every_kind$page), edge_page, page("[]"), page(every_kind$page), edge_page)
  expected <- suppressWarnings(as.data.frame(in_utc(take_batch(reader_of(pages)))))
  stream <- in_utc(as_nanoarrow_array_stream(reader_of(pages), batch_rows = 5))
  expect_s3_class(stream, "nanoarrow_array_stream")
  path <- tempfile(fileext = ".arrows")
  on.exit(unlink(path))
  write_nanoarrow(stream, path)
  batches <- collect_array_stream(read_nanoarrow(path))
  expect_identical(vapply(batches, function(b) b$length, 0L), c(7L, 7L))
  # vctrs binds the geometry columns whatever class nanoarrow gave them.
  df <- do.call(vctrs::vec_rbind, lapply(batches, function(b) suppressWarnings(as.data.frame(b))))
  expect_identical(nrow(df), 14L)
  expect_equal(df, expected, ignore_attr = "row.names")
})

test_that("a stream outlives its reader, and a released stream fails cleanly", {
  reader <- in_utc(reader_of(list(page(every_kind$page))))
  stream <- in_utc(as_nanoarrow_array_stream(reader))
  rm(reader)
  invisible(gc())
  expect_identical(stream$get_next()$length, 3L)
  expect_null(stream$get_next())
  stream$release()
  expect_error(stream$get_next())
  expect_silent(stream$release())
  expect_error(as_nanoarrow_array_stream(in_utc(reader_of(list())), schema = na_int32()), "schema")
  expect_error(as_nanoarrow_array_stream(in_utc(reader_of(list())), batch_rows = 0), "batch_rows")
})
