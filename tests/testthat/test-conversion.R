test_that("the worked example gives its result", {
  res <- with_session_zone("UTC", call_parse(
    '[{"id":"7","when":"2024-01-15T10:30:00.000","where":{"type":"Point","coordinates":[-87.62,41.88]}}]',
    '["id","when","where"]', '["number","floating_timestamp","point"]'))
  expect_identical(attr(res, "tz_calls"), 1)
  attr(res, "tz_calls") <- NULL
  expect_identical(names(res), c("id", "when", "where"))
  expect_identical(names(attributes(res)), "names")
  expect_identical(res$id, 7)
  expect_identical(unclass(res$when), structure(1705314600, tzone = ""))
  expect_s3_class(res$where, c("sfc_POINT", "sfc"))
  expect_identical(unclass(res$where[[1]]), c(-87.62, 41.88))
})

test_that("every data-type name is accepted exactly, nothing else", {
  types <- c("boolean", "number", "fixed_timestamp", "floating_timestamp", "text", "row_identifier",
             "row_version", "url", "photo", "document", "point", "line", "polygon", "multipoint",
             "multiline", "multipolygon", "location")
  res <- call_parse("[{}]", json_array(paste0("c", seq_along(types))), json_array(types))
  expect_length(res, 17)
  for (bad in c("Text", "text ", " text", "", "integer", "Point")) {
    expect_panic(call_parse("[{}]", '["a"]', json_array(bad)), diagnostic =
                   "internal error: entered unreachable code: Unsupported type")
  }
})

test_that("failures are reported in order: headers, pages, types", {
  expect_panic(call_parse("[", '["a",]', '["x"]'), diagnostic = "Failed to parse JSON array")
  expect_panic(call_parse("[", '["a"]', '["text", 1]'), diagnostic = "Failed to parse JSON array")
  expect_panic(call_parse("[{}] x", '["a"]', '["nope"]'), diagnostic = "Failed to parse JSON")
  res <- expect_panic(call_parse("[{}]", '["a"]', '["nope"]'))
  expect_false(grepl("Failed to parse", res$diagnostic))
})

test_that("an unsupported type ends the call before the session zone is read", {
  calls <- 0
  assign("Sys.timezone", function() { calls <<- calls + 1; "UTC" }, envir = globalenv())
  on.exit(rm("Sys.timezone", envir = globalenv()))
  expect_panic(call_parse("[{}]", '["a"]', '["nope"]'))
  expect_identical(calls, 0)
})

test_that("header lengths that differ fail after the work is done", {
  res <- expect_panic(call_parse('[{"a":"x"}]', '["a","b","c"]', '["text","text"]'),
                      diagnostic = "Length of names does not match vector.")
  expect_panic(call_parse('[{"a":"x"}]', '["a","b"]', '["text","text","text"]'),
               diagnostic = "Length of names does not match vector.")
})

test_that("no columns or no rows still give typed results and read the zone once", {
  res <- with_session_zone("UTC", parse_data_json(list(), "[]", "[]", ""))
  expect_identical(attr(res, "tz_calls"), 1)
  expect_identical(names(res), character(0))
  expect_length(res, 0)
  res <- call_parse("[]", '["b","n","t","u","d"]', '["boolean","number","text","url","fixed_timestamp"]')
  expect_identical(res$b, logical(0))
  expect_identical(res$n, numeric(0))
  expect_identical(res$t, character(0))
  expect_identical(res$u, list(url = character(0), description = character(0)))
  expect_s3_class(res$d, "POSIXct")
  expect_length(res$d, 0)
})

test_that("rows that are not objects, missing and null members give missing values", {
  res <- call_parse('[[1], "x", 3, null, {"a": null}, {}]', '["a","b"]', '["text","boolean"]')
  expect_identical(res$a, rep(NA_character_, 6))
  expect_identical(res$b, rep(NA, 6))
})

test_that("member lookup is exact and the last duplicate wins, whatever the order", {
  rows <- '[{"a":"1","b":"2"},{"b":"3","a":"4"},{"a":"5"},{"b":"6","a":"7","a":"8"},{"Name":"x","a":"9"},
            {"x":"0","a":"10","y":"1","b":"11"},{"a":"12","b":"13"}]'
  res <- call_parse(rows, '["a","b","name"]', '["number","text","text"]')
  expect_identical(res$a, c(1, 4, 5, 8, 9, 10, 12))
  expect_identical(res$b, c("2", "3", NA, "6", NA, "11", "13"))
  expect_identical(res$name, rep(NA_character_, 7))
})

test_that("a column name given twice reads the same member by each type", {
  res <- call_parse('[{"a":"12"}]', '["a","a"]', '["number","text"]')
  expect_identical(names(res), c("a", "a"))
  expect_identical(res[[1]], 12)
  expect_identical(res[[2]], "12")
})

test_that("pages are read in order and all rows are kept", {
  res <- parse_data_json(list(page('[{"a":"1"},{"a":"2"}]'), page("[]"), page(' [ ] '), page('[{"a":"3"}]')),
                         '["a"]', '["number"]', "")
  expect_identical(res$a, c(1, 2, 3))
})
