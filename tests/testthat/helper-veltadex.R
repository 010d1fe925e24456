# Shared helpers for the R-level tests.

page <- function(text) charToRaw(enc2utf8(text))

# Runs `expr`, returning list(value, error message, what went to standard error).
capture_call <- function(expr) {
  err <- NULL
  value <- NULL
  diag <- utils::capture.output(
    value <- tryCatch(expr, error = function(e) {
      err <<- conditionMessage(e)
      NULL
    }),
    type = "message"
  )
  list(value = value, error = err, diagnostic = paste(diag, collapse = "\n"))
}

expect_panic <- function(expr, routine = "parse_data_json", diagnostic = NULL) {
  res <- capture_call(expr)
  testthat::expect_identical(res$error, paste0("User function panicked: ", routine))
  if (!is.null(diagnostic)) testthat::expect_match(res$diagnostic, diagnostic, fixed = TRUE)
  invisible(res)
}

call_parse <- function(pages, names, types, meta_url = "https://data.example.org/api/views/abcd-1234") {
  parse_data_json(lapply(pages, page), names, types, meta_url)
}

# Runs `expr` with "Sys.timezone()" answered by `answer` (a value, or a
# function) through a definition in the global environment, which is where
# the library evaluates it. Returns the value; the number of evaluations is
# kept in the attribute "tz_calls".
with_session_zone <- function(answer, expr) {
  calls <- 0
  fn <- if (is.function(answer)) answer else function() answer
  assign("Sys.timezone", function(...) {
    calls <<- calls + 1
    fn()
  }, envir = globalenv())
  on.exit(rm("Sys.timezone", envir = globalenv()))
  value <- expr
  attr(value, "tz_calls") <- calls
  value
}

json_array <- function(x) as.character(jsonlite::toJSON(x))

# One column of `type` over the given cells (JSON texts, NULL for a missing
# member), read with the session zone `zone`.
one_column <- function(type, cells, zone = "UTC", meta_url = "https://data.example.org/api/views/abcd-1234") {
  rows <- vapply(cells, function(cell) if (is.null(cell)) "{}" else paste0('{"c":', cell, "}"), "")
  res <- with_session_zone(zone, parse_data_json(list(page(paste0("[", paste(rows, collapse = ","), "]"))),
                                                 '["c"]', json_array(type), meta_url))
  res[["c"]]
}
