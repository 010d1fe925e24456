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
