test_that("the four routines are registered, with the package's internal ones", {
  routines <- getDLLRegisteredRoutines("veltadex")
  calls <- routines$.Call
  expect_identical(names(calls), c("wrap__parse_data_json", "wrap__is_empty_raw_json",
                                   "wrap__get_veltadex_metadata", "wrap__make_veltadex_wrappers",
                                   "veltadex_header_items", "veltadex_zone", "veltadex_parse_pages",
                                   "veltadex_reader_new", "veltadex_reader_add_files", "veltadex_reader_close",
                                   "veltadex_reader_add", "veltadex_reader_collect",
                                   "veltadex_reader_failures", "veltadex_reader_replace",
                                   "veltadex_reader_drop", "veltadex_reader_status",
                                   "veltadex_reader_take_batch", "veltadex_reader_stream",
                                   "veltadex_fail_next", "veltadex_data_types"))
  expect_identical(vapply(calls, function(x) x$numParameters, 0L, USE.NAMES = FALSE),
                   c(4L, 1L, 0L, 2L, 1L, 1L, 5L, 6L, 3L, 1L, 4L, 1L, 1L, 4L, 1L, 1L, 1L, 2L, 2L, 0L))
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
})

test_that("routines are reached by registered name and by symbol, never by other names", {
  doc <- charToRaw("[]")
  expect_true(.Call("wrap__is_empty_raw_json", doc, PACKAGE = "veltadex"))
  expect_true(.Call("wrap__is_empty_raw_json", doc))
  sym <- getNativeSymbolInfo("wrap__is_empty_raw_json", "veltadex")
  expect_true(.Call(sym, doc))
  expect_error(.Call("is_empty_raw_json", doc, PACKAGE = "veltadex"), "not available")
  expect_error(.Call("wrap__parse_data_json", list(), "[]", "[]", PACKAGE = "veltadex"),
               "Incorrect number of arguments")
})

test_that("parse_data_json checks its arguments in order with exact messages", {
  ok <- "[]"
  cases <- list(
    list(list(raw_json = charToRaw("[]")), "Expected List got Raw"),
    list(list(raw_json = pairlist(1)), "Expected List got Pairlist"),
    list(list(raw_json = 1L), "Expected List got Integers"),
    list(list(raw_json = globalenv()), "Expected List got Environment"),
    list(list(raw_json = sum), "Expected List got Builtin"),
    list(list(raw_json = function() 1), "Expected List got Function"),
    list(list(raw_json = quote(x)), "Expected List got Symbol"),
    list(list(raw_json = quote(f(x))), "Expected List got Language"),
    list(list(raw_json = expression(1)), "Expected List got Expressions"),
    list(list(raw_json = 1i), "Expected List got Complexes"),
    list(list(raw_json = methods::new("numeric")), "Expected List got Doubles"),
    list(list(raw_json = charToRaw("x"), header_col_names = 1), "Expected List got Raw"),
    list(list(header_col_names = NA), "Must not be NA."),
    list(list(header_col_names = NA_character_), "Must not be NA."),
    list(list(header_col_names = NA_real_), "Must not be NA."),
    list(list(header_col_names = NA_complex_), "Must not be NA."),
    list(list(header_col_names = NaN), "Expected Strings got Doubles"),
    list(list(header_col_names = character(0)), "Expected non zero length"),
    list(list(header_col_names = NULL), "Expected non zero length"),
    list(list(header_col_names = list()), "Expected non zero length"),
    list(list(header_col_types = c("a", "b")), "Expected Scalar, got Strings"),
    list(list(header_col_types = 1:3), "Expected Scalar, got Integers"),
    list(list(header_col_types = list("a")), "Expected Strings got List"),
    list(list(meta_url = 1), "Expected Strings got Doubles"),
    list(list(meta_url = NaN), "Expected Strings got Doubles"),
    list(list(meta_url = TRUE), "Expected Strings got Logicals"),
    list(list(meta_url = as.raw(1)), "Expected Strings got Raw"),
    list(list(meta_url = list2env(list(a = 1))), "Expected Strings got Environment"),
    list(list(meta_url = sum), "Expected Strings got Builtin"),
    list(list(meta_url = methods::getClass("numeric")), "Expected Strings got S4"),
    list(list(header_col_names = NA, header_col_types = 1), "Must not be NA."),
    list(list(header_col_types = 1, meta_url = NA), "Expected Strings got Doubles")
  )
  for (case in cases) {
    args <- list(raw_json = list(), header_col_names = ok, header_col_types = ok, meta_url = "")
    args[names(case[[1]])] <- case[[1]]
    expect_error(do.call(parse_data_json, args, quote = TRUE), case[[2]], fixed = TRUE, info = case[[2]])
  }
})

test_that("a symbol is accepted as a text argument", {
  expect_identical(parse_data_json(NULL, quote(`[]`), "[]", quote(abc)), setNames(list(), character(0)))
})

test_that("is_empty_raw_json fails on anything but a raw vector", {
  for (x in list("[]", NULL, list(charToRaw("[]")), 1, globalenv())) {
    expect_panic(is_empty_raw_json(x), "is_empty_raw_json", "required value was absent")
  }
})

test_that("failures leave nothing behind: a good call follows each kind", {
  expect_error(parse_data_json(1, "[]", "[]", ""), "Expected List got Doubles")
  expect_true(is_empty_raw_json(charToRaw("{}")))
  expect_panic(is_empty_raw_json("x"), "is_empty_raw_json")
  expect_true(is_empty_raw_json(charToRaw("null")))
  expect_panic(parse_data_json(list(1), "[]", "[]", ""))
  expect_true(is_empty_raw_json(charToRaw("[]")))
  expect_identical(parse_data_json(list(), "[]", "[]", ""), setNames(list(), character(0)))
})

test_that("the metadata lists the four routines", {
  meta <- .Call("wrap__get_veltadex_metadata", PACKAGE = "veltadex")
  expect_identical(names(meta), c("name", "functions", "impls"))
  expect_identical(meta$name, "veltadex")
  expect_length(meta$functions, 4)
  expect_null(names(meta$functions))
  expect_identical(meta$impls, list())
  fn <- meta$functions
  expect_identical(vapply(fn, `[[`, "", "r_name"),
                   c("parse_data_json", "is_empty_raw_json", "get_veltadex_metadata", "make_veltadex_wrappers"))
  expect_identical(vapply(fn, `[[`, TRUE, "hidden"), c(FALSE, FALSE, TRUE, TRUE))
  expect_identical(vapply(fn, `[[`, "", "doc"), c("", "", "Metadata access function.", "Wrapper generator."))
  for (f in fn) {
    expect_identical(names(f)[-2], c("doc", "mod_name", "r_name", "args", "return.type", "hidden"))
    expect_identical(f[[2]], f$mod_name)
  }
  expect_identical(fn[[3]]$args, list())
  expect_identical(vapply(fn[[1]]$args, `[[`, "", "name"),
                   c("raw_json", "header_col_names", "header_col_types", "meta_url"))
  expect_identical(names(fn[[4]]$args[[1]]), c("name", "arg_type"))
})

wrappers <- function(...) .Call("wrap__make_veltadex_wrappers", ..., PACKAGE = "veltadex")

test_that("the generated wrapper text is the package's own wrapper file", {
  text <- wrappers(TRUE, "veltadex")
  expect_length(text, 1)
  lines <- strsplit(text, "\n", fixed = TRUE)[[1]]
  expect_identical(lines[4], '#   .Call("wrap__make_veltadex_wrappers", use_symbols = TRUE, package_name = "veltadex")')
  expect_false(any(grepl("get_veltadex_metadata|make_veltadex_wrappers <-", lines)))
  src <- test_path("..", "..", "R", "veltadex-wrappers.R")
  skip_if_not(file.exists(src), "package sources not beside the tests")
  expect_identical(text, paste(readLines(src), collapse = "\n") |> paste0("\n\n") |> sub(pattern = "\n\n\n$", replacement = "\n\n"))
})

test_that("the wrapper text without symbols names the package in every call", {
  lines <- strsplit(wrappers(FALSE, "x"), "\n", fixed = TRUE)[[1]]
  expect_match(lines[4], 'package_name = "x")', fixed = TRUE)
  defs <- grep("<- function", lines, value = TRUE)
  expect_length(defs, 2)
  expect_true(all(endsWith(defs, 'PACKAGE = "x")')))
  expect_identical(defs[1], paste0('parse_data_json <- function(raw_json, header_col_names, header_col_types, meta_url) ',
                                   '.Call("wrap__parse_data_json", raw_json, header_col_names, header_col_types, meta_url, PACKAGE = "x")'))
  expect_false(any(grepl("@useDynLib", lines)))
})

test_that("the wrapper generator checks its arguments", {
  cases <- list(
    list(NA, "veltadex", "Must not be NA."),
    list(NA_character_, "veltadex", "Must not be NA."),
    list(1, "veltadex", "Expected Logicals got Doubles"),
    list("TRUE", "veltadex", "Expected Logicals got Strings"),
    list(c(TRUE, FALSE), "veltadex", "Expected Scalar, got Logicals"),
    list(logical(0), "veltadex", "Expected non zero length"),
    list(TRUE, NA, "Must not be NA."),
    list(TRUE, 3, "Expected Strings got Doubles")
  )
  for (case in cases) expect_error(wrappers(case[[1]], case[[2]]), case[[3]], fixed = TRUE)
})

test_that("odd R objects never crash a routine; each gets its own error", {
  # Per object: as raw_json, as any text argument, to is_empty_raw_json, as
  # the generator's logical argument. "ok" is a result; NULL, a panic.
  env <- list2env(list(a = 1, b = 2))
  cases <- list(
    list(NULL, "ok", "Expected non zero length", NULL, "Expected Logicals got Null"),
    list(env, "Expected List got Environment", "Expected Scalar, got Environment", NULL,
         "Expected Logicals got Environment"),
    list(sum, "Expected List got Builtin", "Expected Strings got Builtin", NULL, "Expected Logicals got Builtin"),
    list(function(x) x, "Expected List got Function", "Expected Strings got Function", NULL,
         "Expected Logicals got Function"),
    list(methods::getClass("numeric"), "Expected List got S4", "Expected Strings got S4", NULL,
         "Expected Logicals got S4"),
    list(pairlist(a = 1), "Expected List got Pairlist", "Expected Strings got Pairlist", NULL,
         "Expected Logicals got Pairlist"),
    list(quote(x + y), "Expected List got Language", "Expected Scalar, got Language", NULL,
         "Expected Logicals got Language"),
    list(raw(0), "Expected List got Raw", "Expected non zero length", FALSE, "Expected Logicals got Raw"),
    list(logical(0), "Expected List got Logicals", "Expected non zero length", NULL, "Expected non zero length"),
    list(integer(0), "Expected List got Integers", "Expected non zero length", NULL, "Expected Logicals got Integers"),
    list(double(0), "Expected List got Doubles", "Expected non zero length", NULL, "Expected Logicals got Doubles"),
    list(complex(0), "Expected List got Complexes", "Expected non zero length", NULL,
         "Expected Logicals got Complexes"),
    list(character(0), "Expected List got Strings", "Expected non zero length", NULL, "Expected Logicals got Strings"),
    list(list(), "ok", "Expected non zero length", NULL, "Expected Logicals got List"),
    list(rep(TRUE, 1e5), "Expected List got Logicals", "Expected Scalar, got Logicals", NULL,
         "Expected Scalar, got Logicals"),
    list(seq_len(1e5), "Expected List got Integers", "Expected Scalar, got Integers", NULL,
         "Expected Logicals got Integers"),
    list(as.double(1:1e5), "Expected List got Doubles", "Expected Scalar, got Doubles", NULL,
         "Expected Logicals got Doubles"),
    list(rep("a", 1e5), "Expected List got Strings", "Expected Scalar, got Strings", NULL,
         "Expected Logicals got Strings"),
    list(as.list(1:1e3), NULL, "Expected Scalar, got List", NULL, "Expected Logicals got List"),
    list(as.raw(0:255), "Expected List got Raw", "Expected Scalar, got Raw", FALSE, "Expected Logicals got Raw"),
    list(expression(a), "Expected List got Expressions", "Expected Strings got Expressions", NULL,
         "Expected Logicals got Expressions"),
    list(NA, "Expected List got Logicals", "Must not be NA.", NULL, "Must not be NA."),
    list(NA_integer_, "Expected List got Integers", "Must not be NA.", NULL, "Must not be NA.")
  )
  outcome <- function(expr, routine) {
    res <- capture_call(expr)
    if (is.null(res$error)) return(if (is.logical(res$value)) res$value else "ok")
    if (res$error == paste0("User function panicked: ", routine)) NULL else res$error
  }
  for (case in cases) {
    x <- case[[1]]
    info <- paste(deparse(x, nlines = 1), collapse = "")
    expect_identical(outcome(parse_data_json(x, "[]", "[]", ""), "parse_data_json"), case[[2]], info = info)
    expect_identical(outcome(parse_data_json(list(), x, "[]", ""), "parse_data_json"), case[[3]], info = info)
    expect_identical(outcome(parse_data_json(list(), "[]", x, ""), "parse_data_json"), case[[3]], info = info)
    expect_identical(outcome(parse_data_json(list(), "[]", "[]", x), "parse_data_json"), case[[3]], info = info)
    expect_identical(outcome(is_empty_raw_json(x), "is_empty_raw_json"), case[[4]], info = info)
    expect_identical(outcome(wrappers(x, "p"), "make_veltadex_wrappers"), case[[5]], info = info)
    expect_identical(outcome(wrappers(TRUE, x), "make_veltadex_wrappers"), case[[3]], info = info)
  }
  expect_true(is_empty_raw_json(charToRaw("[]")))
})

test_that("text arguments are read as UTF-8 whatever their declared encoding", {
  latin1 <- function(text) {
    x <- iconv(text, "UTF-8", "latin1")
    Encoding(x) <- "latin1"
    x
  }
  name <- latin1('["caf\u00e9"]')
  expect_identical(Encoding(name), "latin1")
  res <- parse_data_json(list(page('[{"caf\u00e9":"x","p":"f.jpg"}]')), name, '["text"]', "")
  expect_identical(res, list("caf\u00e9" = "x"))
  expect_identical(Encoding(names(res)), "UTF-8")
  url <- latin1("https://d\u00e9.example.org")
  res <- parse_data_json(list(page('[{"p":"f.jpg"}]')), '["p"]', '["photo"]', url)
  expect_identical(res$p, "https://d\u00e9.example.org/files/f.jpg")
  # R translates no "bytes" string; its own error says so, and nothing is left behind.
  bytes <- '["caf\u00e9"]'
  Encoding(bytes) <- "bytes"
  expect_error(parse_data_json(list(), bytes, '["text"]', ""), "bytes", fixed = TRUE)
  expect_identical(parse_data_json(list(), '["a"]', '["text"]', ""), list(a = character(0)))
})
