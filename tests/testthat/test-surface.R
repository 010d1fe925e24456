# What parse_data_frame() and a reader's collects add for an R user: the
# active geometry, columns of types the library does not read, and warnings
# that count the values NA for a known reason. parse_data_json() stays as it is.

# The value of `expr` and every warning it gave, muffled.
with_warnings <- function(expr) {
  caught <- list()
  value <- withCallingHandlers(expr, warning = function(w) {
    caught[[length(caught) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = caught)
}

# The two roads to a data frame: one call, and a reader fed page by page.
frame_roads <- list(
  parse_data_frame = function(pages, col_names, col_types, tz = "UTC")
    parse_data_frame(pages, col_names, col_types, "", tz = tz),
  collect_frame = function(pages, col_names, col_types, tz = "UTC") {
    reader <- page_reader(col_names, col_types, "", tz = tz)
    for (p in pages) add_pages(reader, p)
    collect_frame(reader)
  }
)

test_that("the active geometry is the first column of a geometry type, else the first location's point", {
  skip_if_not_installed("sf")
  cells <- c(location = '{"latitude":"1","longitude":"2"}', point = '{"type":"Point","coordinates":[3,4]}',
             polygon = '{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]}',
             multiline = '{"type":"MultiLineString","coordinates":[[[0,0],[1,1]]]}')
  cases <- list(
    list(c("location", "point"), "c2"),
    list(c("location", "polygon", "point"), "c2"),
    list(c("point", "location"), "c1"),
    list(c("location", "location"), "c1.geometry"),
    list(c("text", "location", "multiline"), "c3"),
    list("location", "c1.geometry")
  )
  for (case in cases) {
    col_types <- case[[1]]
    col_names <- paste0("c", seq_along(col_types))
    row <- paste0("{", paste(sprintf('"%s":%s', col_names, ifelse(col_types == "text", '"x"', cells[col_types])),
                             collapse = ","), "}")
    for (road in names(frame_roads)) {
      info <- paste(road, paste(col_types, collapse = ","))
      frame <- frame_roads[[road]](list(page(paste0("[", row, "]"))), col_names, col_types)
      expect_s3_class(frame, "sf")
      expect_identical(attr(frame, "sf_column"), case[[2]], info = info)
      # The others stay geometry columns of their own.
      geometry <- vapply(unclass(frame), inherits, TRUE, what = "sfc")
      expect_identical(sum(geometry), length(col_types) - sum(col_types == "text"), info = info)
    }
  }
})

unknown_page <- page(paste0('[{"done":true,"due":"2024-05-01","n":"1"},{"done":false,"due":null,"n":"2"},',
                            '{"done":"yes","due":{"y":2024}}]'))
unknown_names <- c("done", "due", "n")
unknown_types <- c("checkbox", "calendar_date", "number")

test_that("types the library does not read are read as text, with one warning", {
  for (road in names(frame_roads)) {
    got <- with_warnings(frame_roads[[road]](list(unknown_page), unknown_names, unknown_types))
    expect_identical(got$value, data.frame(done = c("true", "false", "yes"), due = c("2024-05-01", NA, NA),
                                           n = c(1, 2, NA)), info = road)
    classes <- vapply(got$warnings, function(w) class(w)[1], "")
    expect_identical(classes, c("veltadex_unknown_type_warning", "veltadex_na_warning"), info = road)
    unknown <- got$warnings[[1]]
    expect_identical(conditionMessage(unknown), paste0(
      '2 columns of a data type the library does not read, read as text: "done" (checkbox), ',
      '"due" (calendar_date).\nTheir strings are kept, booleans become "true" or "false", other values NA. ',
      'Set options(veltadex.unknown_types = "error") to make this an error.'), info = road)
    expect_identical(unknown$columns, c("done", "due"))
    expect_identical(unknown$types, c("checkbox", "calendar_date"))
    expect_identical(conditionCall(unknown)[[1]], as.name(if (road == "parse_data_frame") road else "page_reader"))
    # The object is counted like any value that is not text.
    expect_identical(conditionMessage(got$warnings[[2]]), paste0(
      '1 value of column "due" (calendar_date, read as text) is NA: ',
      "1 not given as text (a JSON number, boolean, array or object)."))
  }
  # A reader warns when made, not at each collect.
  reader <- suppressWarnings(page_reader(unknown_names, unknown_types, ""))
  add_pages(reader, list(page('[{"done":true,"due":"x"}]')))
  expect_no_warning(collect_columns(reader))
})

test_that("options(veltadex.unknown_types = \"error\") refuses them, as parse_data_json() always does", {
  old <- options(veltadex.unknown_types = "error")
  on.exit(options(old))
  want <- paste0('column 1 ("done") has data type "checkbox", which is not one the library reads: ',
                 paste(c("boolean", "number", "text", "row_identifier", "row_version", "fixed_timestamp",
                         "floating_timestamp", "url", "photo", "document", "point", "line", "polygon",
                         "multipoint", "multiline", "multipolygon", "location"), collapse = ", "))
  for (make in list(function() parse_data_frame(unknown_page, unknown_names, unknown_types, ""),
                    function() page_reader(unknown_names, unknown_types, ""))) {
    err <- tryCatch(make(), error = identity)
    expect_s3_class(err, "veltadex_argument_error")
    expect_identical(conditionMessage(err), want)
  }
  options(veltadex.unknown_types = "warn")
  err <- tryCatch(parse_data_frame(unknown_page, "n", "number", ""), error = identity)
  expect_s3_class(err, "veltadex_argument_error")
  expect_identical(conditionMessage(err), 'the option `veltadex.unknown_types` must be "text" or "error", not "warn"')
  options(veltadex.unknown_types = NULL)
  expect_panic(parse_data_json(list(unknown_page), json_array(unknown_names), json_array(unknown_types), ""),
               diagnostic = "internal error: entered unreachable code: Unsupported type")
})

# Cells of one column, the zone, and how many of them each reason makes NA.
na_cases <- list(
  list("number", c('"1.5"', "12", '"1,5"', "null", '"x"', "true", "[1]"), "UTC",
       c(not_text = 3, unparsed = 2, gap = 0, overlap = 0)),
  list("fixed_timestamp", c('"2024-01-01T10:00:00Z"', '"2024-01-01"', "1705314600", '"2024-01-01T10:00:00"'),
       "UTC", c(not_text = 1, unparsed = 2, gap = 0, overlap = 0)),
  list("floating_timestamp", c('"2024-03-10T02:30:00"', '"2024-03-10T02:45:00.000"', '"2024-11-03T01:30:00"',
                               '"2024-02-30T00:00:00"', '"2024-07-01T12:00:00"', "1705314600", "null"),
       "America/New_York", c(not_text = 1, unparsed = 1, gap = 2, overlap = 1)),
  # In UTC the same readings are times like any other.
  list("floating_timestamp", c('"2024-03-10T02:30:00"', '"2024-11-03T01:30:00"', '"2024-02-30T00:00:00"'),
       "UTC", c(not_text = 0, unparsed = 1, gap = 0, overlap = 0)),
  list("text", c('"a"', "5", "false", '""'), "UTC", c(not_text = 2, unparsed = 0, gap = 0, overlap = 0)),
  list("row_identifier", c("5"), "UTC", c(not_text = 1, unparsed = 0, gap = 0, overlap = 0)),
  # Kinds that count nothing, and a column without NA, warn about nothing.
  list("boolean", c('"true"', "1"), "UTC", NULL),
  list("number", c('"1"', '"2"', "null"), "UTC", NULL)
)

# The roads that give rows with the warnings, each returning the columns as
# parse_data_json() names them.
column_roads <- list(
  parse_data_frame = function(pages, type, tz) as.list(parse_data_frame(pages, "c", type, "", tz = tz)),
  collect_columns = function(pages, type, tz) collect_columns(reader_with(pages, type, tz)),
  collect_frame = function(pages, type, tz) as.list(collect_frame(reader_with(pages, type, tz))),
  take_batch = function(pages, type, tz) {
    batch <- take_batch(reader_with(pages, type, tz))
    list(c = nanoarrow::convert_array(batch)$c)
  },
  stream = function(pages, type, tz) {
    stream <- nanoarrow::as_nanoarrow_array_stream(reader_with(pages, type, tz))
    list(c = as.data.frame(stream)$c)
  },
  # close() of a reader that writes into a file warns about the rows written.
  file = function(pages, type, tz) {
    path <- tempfile(fileext = ".arrows")
    on.exit(unlink(path))
    reader <- page_reader("c", type, "", tz = tz, into = path)
    for (p in pages) add_pages(reader, p)
    close(reader)
    list(c = as.data.frame(nanoarrow::read_nanoarrow(path))$c)
  }
)
reader_with <- function(pages, type, tz) {
  reader <- page_reader("c", type, "", tz = tz)
  for (p in pages) add_pages(reader, p)
  reader
}

test_that("values NA for a known reason give one warning per column with their counts; the values stay", {
  for (case in na_cases) {
    rows <- paste0('{"c":', case[[2]], "}")
    # Two pages: the counts add up.
    half <- ceiling(length(rows) / 2)
    pages <- list(page(paste0("[", paste(rows[seq_len(half)], collapse = ","), "]")),
                  page(paste0("[", paste(rows[-seq_len(half)], collapse = ","), "]")))
    exact <- with_session_zone(case[[3]], parse_data_json(pages, '["c"]', json_array(case[[1]]), ""))
    for (road in names(column_roads)) {
      if (road %in% c("take_batch", "stream", "file") && !requireNamespace("nanoarrow", quietly = TRUE)) next
      info <- paste(road, case[[1]], case[[3]])
      got <- with_warnings(column_roads[[road]](pages, case[[1]], case[[3]]))
      if (road %in% c("parse_data_frame", "collect_frame", "collect_columns"))
        expect_identical(lapply(got$value, as.vector), lapply(exact, as.vector), info = info)
      else
        expect_identical(is.na(got$value$c), is.na(exact$c), info = info)
      if (is.null(case[[4]])) {
        expect_length(got$warnings, 0)
        next
      }
      expect_length(got$warnings, 1)
      w <- got$warnings[[1]]
      expect_s3_class(w, "veltadex_na_warning")
      expect_identical(w$counts, case[[4]], info = info)
      expect_identical(c(w$column, w$type), c("c", case[[1]]), info = info)
    }
  }
})

test_that("the warning says how many values each reason made NA", {
  floating <- na_cases[[3]]
  rows <- paste0("[", paste0('{"c":', floating[[2]], "}", collapse = ","), "]")
  expect_warning(parse_data_frame(page(rows), "c", "floating_timestamp", "", tz = "America/New_York"),
                 paste0('^5 values of column "c" \\(floating_timestamp\\) are NA: ',
                        "1 not given as text \\(a JSON number, boolean, array or object\\); ",
                        "1 whose text is not a timestamp or no date that exists; ",
                        "2 in a daylight-saving gap of America/New_York \\(a time its clocks skip\\); ",
                        "1 in a daylight-saving repeat of America/New_York \\(a time its clocks show twice\\)\\.$"),
                 class = "veltadex_na_warning")
  expect_warning(parse_data_frame(page('[{"n":"1,5"}]'), "n", "number", ""),
                 '^1 value of column "n" \\(number\\) is NA: 1 whose text is not a number\\.$')
  # parse_data_json() says nothing.
  expect_silent(with_session_zone("America/New_York", parse_data_json(list(page(rows)), '["c"]',
                                                                      '["floating_timestamp"]', "")))
})

test_that("a reader counts the rows it gives: without dropped pages, with replaced ones, once taken", {
  gap <- page('[{"g":"2024-03-10T02:30:00"},{"g":"2024-07-01T12:00:00"}]')
  repeated <- page('[{"g":"2024-11-03T01:30:00"}]')
  counts_of <- function(expr) {
    got <- with_warnings(expr)
    if (length(got$warnings) == 0) return(NULL)
    got$warnings[[1]]$counts[c("gap", "overlap")]
  }
  reader <- page_reader("g", "floating_timestamp", "", tz = "America/New_York")
  add_pages(reader, list(gap, page('[{"g":"2024-03-10T02:10:00"},'), gap))
  drop_failed_pages(reader)
  expect_identical(counts_of(collect_columns(reader)), c(gap = 2, overlap = 0))
  add_pages(reader, list(page('[{"g":"2024-03-10T02:20:00"},'), repeated))
  replace_page(reader, 4, repeated)
  expect_identical(counts_of(collect_frame(reader)), c(gap = 2, overlap = 2))
  skip_if_not_installed("nanoarrow")
  expect_identical(counts_of(take_batch(reader)), c(gap = 2, overlap = 2))
  # Taken rows are gone, and so are their counts.
  expect_null(counts_of(collect_columns(reader)))
  add_pages(reader, gap)
  expect_identical(counts_of(take_batch(reader)), c(gap = 1, overlap = 0))
})
