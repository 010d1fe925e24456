# Shared helpers for the R-level tests.

page <- function(text) charToRaw(enc2utf8(text))

# The warnings that count NA values muffled, for tests about something else
# (test-surface.R tests them).
quiet_na <- function(expr) suppressWarnings(expr, classes = "veltadex_na_warning")

# Tests use at most two threads, however many cores the machine has; tests of
# the setting itself change it where they need to.
options(veltadex.threads = 2L)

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
  value <- quiet_na(expr)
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

# One page with a column of every kind: a full row, a row of odd or missing
# cells and a row that is not an object.
every_kind <- list(
  names = '["b","n","f","g","t","id","v","u","p","d","pt","l","mp","pg","ml","mpg","loc"]',
  types = paste0('["boolean","number","fixed_timestamp","floating_timestamp","text","row_identifier",',
                 '"row_version","url","photo","document","point","line","multipoint","polygon",',
                 '"multiline","multipolygon","location"]'),
  page = paste0(
    '[{"b":true,"n":"12.5","f":"2024-01-15T10:30:00.000Z","g":"2024-03-10T02:30:00.000",',
    '"t":"caf\\u00e9","id":"row-1","v":"rv-1","u":{"url":"https://x.org","description":"X"},',
    '"p":{"file_id":"f1","filename":"a.jpg"},"d":{"file_id":"f2","filename":"b.pdf","content_type":"application/pdf"},',
    '"pt":{"type":"Point","coordinates":[-87.62,41.88]},',
    '"l":{"type":"LineString","coordinates":[[0,0],[1,1]]},',
    '"mp":{"type":"MultiPoint","coordinates":[[0,0],[2,2]]},',
    '"pg":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]},',
    '"ml":{"type":"MultiLineString","coordinates":[[[0,0],[1,1]],[[2,2],[3,"x"]]]},',
    '"mpg":{"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[1,1],[0,0]]],[[[5,5],[6,5],[6,6],[5,5]]]]},',
    '"loc":{"latitude":"41.88","longitude":"-87.62","human_address":',
    '"{\\"address\\":\\"1 Main St\\",\\"city\\":\\"Chicago\\",\\"state\\":\\"IL\\",\\"zip\\":\\"60601\\"}"}},',
    '{"b":"x","n":null,"f":"bad","g":7,"u":"plain","p":"f3","d":{},"pt":{"coordinates":[1]},',
    '"l":{"coordinates":[]},"pg":{"coordinates":[]},"loc":{"human_address":"not json"}},',
    '"not a row"]')
)

parse_every_kind <- function() {
  parse_data_json(list(page(every_kind$page)), every_kind$names, every_kind$types,
                  "https://data.example.org/api/views/abcd-1234")
}

# A call that R's own allocation refuses part-way through building the
# result: 400 columns read the same member, so the result needs far more
# vector memory than the page, and the vector heap is capped just above what
# is in use.
r_api_error_call <- function() {
  pages <- list(page(paste0("[", paste(rep('{"a":"1"}', 2e4), collapse = ","), "]")))
  names <- json_array(rep("a", 400))
  types <- json_array(rep("number", 400))
  on.exit(mem.maxVSize(Inf))
  invisible(gc())
  mem.maxVSize(ceiling(gc()[2, 4]) + 1)
  parse_data_json(pages, names, types, "")
}

# Runs `expr` with `name` defined as `value` in the global environment, where
# the library evaluates its R code.
with_global <- function(name, value, expr) {
  assign(name, value, envir = globalenv())
  on.exit(rm(list = name, envir = globalenv()))
  expr
}

# Every way a call can go wrong, as calls that fail (the zone's failure is
# absorbed: the call goes on in UTC). All but the last answer the zone
# question from a fixed zone, so that no road runs R's own lookup.
in_utc <- function(expr) with_global("Sys.timezone", function(...) "UTC", quiet_na(expr))
failure_roads <- list(
  "bad argument" = function() parse_data_json(page("[]"), '["a"]', '["text"]', ""),
  "bad page" = function() in_utc(call_parse('[{"a":"1"},', '["a"]', '["text"]')),
  "unsupported type" = function() in_utc(call_parse('[{"a":"1"}]', '["a"]', '["nope"]')),
  "unequal header lengths" = function() in_utc(call_parse('[{"a":"1"}]', '["a","b"]', '["text"]')),
  "malformed geometry nesting" = function() {
    in_utc(call_parse('[{"a":{"coordinates":[0,0]}}]', '["a"]', '["polygon"]'))
  },
  "failing sf::st_crs(4326)" = function() {
    with_global("::", function(pkg, name) stop("there is no package called 'sf'"),
                in_utc(call_parse('[{"a":{"coordinates":[1,2]}}]', '["a"]', '["point"]')))
  },
  "failing Sys.timezone()" = function() {
    with_global("Sys.timezone", function(...) stop("no zone"),
                call_parse('[{"a":"2024-01-01T00:00:00"}]', '["a"]', '["floating_timestamp"]'))
  }
)

# Runs `lines` as a script in an R process of its own, interactive or not,
# with this session's library paths; gives back what it printed. Such runs
# take seconds: the test command has them, R CMD check does not.
run_r_session <- function(lines, interactive = FALSE) {
  skip_on_os("windows")
  skip_if(nzchar(Sys.getenv("_R_CHECK_PACKAGE_NAME_")), "under R CMD check")
  script <- tempfile("veltadex-session", fileext = ".R")
  on.exit(unlink(script), add = TRUE)
  writeLines(c("suppressMessages(library(veltadex))", lines), script)
  args <- c(if (interactive) "--interactive", "--no-save", "--quiet")
  suppressWarnings(system2(file.path(R.home("bin"), "R"), args, stdin = script, stdout = TRUE, stderr = TRUE,
                           env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
}
