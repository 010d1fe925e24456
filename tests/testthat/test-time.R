floating <- function(texts, zone) {
  one_column("floating_timestamp", as.list(vapply(texts, function(t) json_array(t) |> sub(pattern = "^\\[(.*)\\]$", replacement = "\\1"), "")), zone = zone)
}

test_that("the session zone comes from Sys.timezone(), once per call, falling back to UTC", {
  cell <- "2024-07-01T12:00:00"
  cases <- list(
    list("America/New_York", 1719849600),
    list("US/Eastern", 1719849600),
    list("Europe/Berlin", 1719828000),
    list("UTC", 1719835200),
    list(NA_character_, 1719835200),
    list("", 1719835200),
    list("utc", 1719835200),
    list("america/new_york", 1719835200),
    list(" America/New_York", 1719835200),
    list(c("Europe/Berlin", "Asia/Seoul"), 1719835200),
    list(character(0), 1719835200),
    list(NULL, 1719835200),
    list(NA, 1719835200),
    list(42, 1719835200),
    list(list("Europe/Berlin"), 1719835200),
    list(as.name("Europe/Berlin"), 1719828000),
    list(function() stop("no zone here"), 1719835200)
  )
  for (case in cases) {
    got <- suppressMessages(floating(cell, case[[1]]))
    expect_identical(as.numeric(got), case[[2]], info = deparse(case[[1]]))
  }
})

test_that("a failing Sys.timezone() does not fail the call and the zone is read for every call", {
  res <- with_session_zone(function() stop("boom"), call_parse('[{"a":"1"}]', '["a"]', '["number"]'))
  expect_identical(attr(res, "tz_calls"), 1)
  expect_identical(res$a, 1)
})

test_that("however Sys.timezone() fails, the error stays inside the call: UTC, nothing raised or seen", {
  # 2024-07-01T12:00:00 is 1719828000 in Berlin, 1719835200 in UTC.
  read <- function() call_parse('[{"a":"2024-07-01T12:00:00"}]', '["a"]', '["floating_timestamp"]')$a
  failing <- list(
    "stop()" = function() stop("no zone"),
    "a classed error condition" = function() stop(errorCondition("no zone", class = "zone_error")),
    "a warning under warn = 2" = function() {
      old <- options(warn = 2)
      on.exit(options(old))
      warning("no zone")
    },
    "a failing call of the library inside" = function() {
      capture.output(type = "message",
                     invisible(tryCatch(parse_data_json(list(), "[]", '["nope"]', ""), error = function(e) NULL)))
      stop("no zone")
    })
  masks <- list(none = character(), "::" = "::", ".handleSimpleError" = ".handleSimpleError")
  for (mask in names(masks)) for (road in names(failing)) {
    for (name in masks[[mask]]) assign(name, function(...) stop("masked"), envir = globalenv())
    seen <- 0
    got <- tryCatch(withCallingHandlers(
      with_session_zone(failing[[road]], read()),
      error = function(e) seen <<- seen + 1), error = function(e) conditionMessage(e))
    rm(list = masks[[mask]], envir = globalenv())
    info <- paste(road, "with", mask, "masked")
    expect_identical(as.numeric(got), 1719835200, info = info)
    expect_identical(seen, 0, info = info)
  }
  # A later call reads the zone again.
  expect_identical(as.numeric(with_session_zone("Europe/Berlin", read())), 1719828000)
})

# The grammars and the zone rules are tested in C++; here, what reaches R.
test_that("fixed timestamps read RFC 3339 text with its offset; the rest is NA", {
  cases <- c("2024-01-15T10:30:00.250-05:00" = 1705332600, "1969-12-31T23:59:59.5Z" = -1,
             "2024-01-15T10:30:00" = NA, "12024-01-15T10:30:00Z" = NA)
  got <- one_column("fixed_timestamp", as.list(vapply(names(cases), function(t) jsonlite::toJSON(t, auto_unbox = TRUE), "")))
  expect_identical(as.numeric(got), unname(cases))
  expect_identical(attr(got, "tzone"), "UTC")
})

test_that("floating timestamps resolve in the session zone; gaps and overlaps are NA", {
  ny <- c("2024-03-10T02:30:00" = NA, "2024-03-10T03:00:00" = 1710054000, "2024-11-03T01:30:00" = NA,
          "2024-01-15T10:30:00Z" = NA)
  expect_identical(as.numeric(floating(names(ny), "America/New_York")), unname(ny))
})

test_that("date-time columns are POSIXct with class before tzone and NA for the unreadable", {
  got <- one_column("floating_timestamp", list("1705314600", "null", NULL, '"2024-01-15T10:30:00.999"'))
  expect_identical(names(attributes(got)), c("class", "tzone"))
  expect_identical(class(got), c("POSIXct", "POSIXt"))
  expect_identical(attr(got, "tzone"), "")
  expect_identical(unclass(got)[1:3], rep(NA_real_, 3))
  expect_false(any(is.nan(unclass(got))))
  expect_identical(as.numeric(got[4]), 1705314600)
})

test_that("a floating column prints the wall-clock times of its texts in the session zone", {
  old <- Sys.getenv("TZ")
  Sys.setenv(TZ = "America/New_York")
  on.exit(Sys.setenv(TZ = old))
  got <- floating("2024-07-01T12:00:00", "America/New_York")
  expect_identical(format(got), "2024-07-01 12:00:00")
  fixed <- one_column("fixed_timestamp", list('"2024-07-01T12:00:00Z"'))
  expect_identical(format(fixed), "2024-07-01 12:00:00")
})
