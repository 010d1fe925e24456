# Character columns are lazy vectors: each string is made when first read.
# Whatever R does with them must give what it gives with the eager vectors
# of options(veltadex.lazy_strings = FALSE).

# Rows enough for three chunks of made strings, the last one partial: few
# distinct texts, a UTF-8 one, missing members, an empty text and one with a
# NUL (NA), in every character column kind.
lazy_rows <- 2100
lazy_page <- local({
  i <- seq_len(lazy_rows)
  t <- ifelse(i %% 7 == 0, "caf\\u00e9", paste0("v", i %% 37))
  t <- ifelse(i %% 11 == 0, NA, paste0('"t":"', t, '",'))
  t[5] <- '"t":"",'
  t[6] <- '"t":"a\\u0000b",'
  rows <- paste0('{', ifelse(is.na(t), "", t), '"id":"row-', i, '",',
                 '"u":{"url":"https://x.org/', i %% 3, '"', ifelse(i %% 2 == 0, ',"description":"D"', ""), '},',
                 '"p":"f', i %% 5, '","d":{"file_id":"g', i, '","filename":"b.pdf"},',
                 '"loc":{"latitude":"41.8","longitude":"-87.6","human_address":',
                 '"{\\"address\\":\\"', i %% 13, ' Main St\\",\\"city\\":\\"Chicago\\",\\"zip\\":\\"6060', i %% 2, '\\"}"}}')
  page(paste0("[", paste(rows, collapse = ","), "]"))
})
lazy_names <- '["t","id","u","p","d","loc"]'
lazy_types <- '["text","row_identifier","url","photo","document","location"]'

parse_lazy <- function(lazy = TRUE) {
  old <- options(veltadex.lazy_strings = lazy)
  on.exit(options(old))
  with_session_zone("UTC", parse_data_json(list(lazy_page), lazy_names, lazy_types, "https://h.org/v"))
}

# Every character vector of a result, by name.
character_columns <- function(res) {
  flat <- unlist(lapply(names(res), function(n) {
    col <- res[[n]]
    if (is.character(col)) return(setNames(list(col), n))
    col <- col[vapply(col, is.character, TRUE)]
    setNames(col, paste0(n, ".", names(col)))
  }), recursive = FALSE)
  flat
}

is_lazy <- function(x) any(grepl("veltadex lazy strings", utils::capture.output(.Internal(inspect(x)))))

round_trip <- function(x) {
  f <- tempfile(fileext = ".rds")
  on.exit(unlink(f))
  saveRDS(x, f)
  readRDS(f)
}

lazy_uses <- list(
  identity = function(x) x,
  length = length,
  `==` = function(x) x == "v1",
  `[` = function(x) x[c(1, 1030, lazy_rows, 5)],
  `[ negative` = function(x) x[-(1:3)],
  `[[` = function(x) x[[1500]],
  print = function(x) utils::capture.output(print(x)),
  head = function(x) utils::capture.output(print(head(x))),
  format = format,
  nchar = nchar,
  `nchar bytes` = function(x) nchar(x, "bytes"),
  Encoding = Encoding,
  is.na = is.na,
  anyNA = anyNA,
  unique = unique,
  duplicated = duplicated,
  sort = sort,
  order = order,
  match = function(x) match(x, c("v1", "caf\u00e9", "", NA)),
  `%in%` = function(x) x %in% c("v2", "https://x.org/1"),
  paste = function(x) paste0(x, "!"),
  `paste collapse` = function(x) paste(x, collapse = "|"),
  substr = function(x) substr(x, 1, 2),
  as.factor = as.factor,
  table = function(x) table(x, useNA = "always"),
  `x[2] <- "z"` = function(x) {
    x[2] <- "z"
    x
  },
  `x[[3000]] <- "z"` = function(x) {
    x[[lazy_rows + 1]] <- "z"
    x
  },
  `names<-` = function(x) {
    names(x) <- seq_along(x)
    x[1:3]
  },
  rev = rev,
  `c` = function(x) c(x, "w"),
  `saveRDS, readRDS` = round_trip,
  serialize = function(x) unserialize(serialize(x, NULL))
)

test_that("lazy character vectors give what eager ones give to every R function", {
  eager <- character_columns(parse_lazy(FALSE))
  expect_setequal(names(eager), c("t", "id", "u.url", "u.description", "p", "d", "loc.address",
                                  "loc.city", "loc.state", "loc.zip"))
  expect_false(any(vapply(eager, is_lazy, TRUE)))
  for (use in names(lazy_uses)) {
    # Fresh vectors, and vectors of which one chunk is made already.
    for (touched in c(FALSE, TRUE)) {
      lazy <- character_columns(parse_lazy())
      # loc.state has no text at all: lazy as well, every element NA.
      expect_true(all(vapply(lazy, is_lazy, TRUE)))
      if (touched) for (col in lazy) force(col[1100])
      expect_identical(lapply(lazy, lazy_uses[[use]]), lapply(eager, lazy_uses[[use]]),
                       info = paste(use, if (touched) "(one chunk made)"))
    }
  }
})

test_that("a lazy result is identical to the eager one, column kinds and lists alike", {
  expect_identical(parse_lazy(), parse_lazy(FALSE))
  with_session_zone("UTC", expect_identical(parse_every_kind(), {
    old <- options(veltadex.lazy_strings = FALSE)
    on.exit(options(old))
    parse_every_kind()
  }))
})

test_that("a lazy vector becomes plain once every string is read or its data is asked for", {
  x <- parse_lazy()$t
  for (i in seq(1, lazy_rows, by = 1024)) force(x[i])
  expect_false(is_lazy(x) && !any(grepl("all made", utils::capture.output(.Internal(inspect(x))))))
  expect_match(utils::capture.output(.Internal(inspect(x)))[1], "all made")
  y <- parse_lazy()$id
  expect_match(utils::capture.output(.Internal(inspect(y)))[1], "0 of 3 chunks made")
  sorted <- sort(y)  # reads through the data pointer
  expect_match(utils::capture.output(.Internal(inspect(y)))[1], "all made")
  expect_identical(y, parse_lazy(FALSE)$id)
})

test_that("empty and all-missing columns are plain vectors", {
  res <- in_utc(call_parse(c("[]"), '["a"]', '["text"]'))
  expect_identical(res$a, character(0))
  res <- in_utc(call_parse('[{"a":1},{}]', '["a"]', '["text"]'))
  expect_identical(res$a, c(NA_character_, NA_character_))
  expect_false(is_lazy(res$a))
})

test_that("data frames, tibbles, data.table, sf and vctrs take lazy columns as they take eager ones", {
  skip_if_not_installed("sf")
  frame <- function(lazy) {
    old <- options(veltadex.lazy_strings = lazy)
    on.exit(options(old))
    with_session_zone("UTC", parse_data_frame(list(lazy_page), lazy_names, lazy_types, "https://h.org/v"))
  }
  uses <- list(
    sf = function(f) f,
    `sf rows` = function(f) f[f$t %in% c("v1", "v2"), c("t", "loc.city")],
    st_drop_geometry = function(f) sf::st_drop_geometry(f),
    st_as_sf = function(f) sf::st_as_sf(as.data.frame(f)),
    data.frame = function(f) {
      d <- sf::st_drop_geometry(f)
      d[order(d$t), c("t", "u.url")][1:50, ]
    },
    tibble = function(f) {
      skip_if_not_installed("tibble")
      tb <- tibble::as_tibble(sf::st_drop_geometry(f))
      list(tb, tb[tb$t == "v3", ], utils::capture.output(print(tb)))
    },
    data.table = function(f) {
      skip_if_not_installed("data.table")
      dt <- data.table::as.data.table(sf::st_drop_geometry(f))
      # Through data.table's functions: this file's code is not data.table-aware.
      list(dt, data.table::setorder(data.table::copy(dt), t), unique(dt, by = "t"),
           data.table::rbindlist(list(dt, dt)))
    },
    vctrs = function(f) {
      skip_if_not_installed("vctrs")
      list(vctrs::vec_slice(f$t, c(2, 1500)), vctrs::vec_c(f$t, f$u.url, "w"),
           vctrs::vec_slice(sf::st_drop_geometry(f), 1:3))
    }
  )
  eager <- frame(FALSE)
  for (use in names(uses)) expect_identical(uses[[use]](frame(TRUE)), uses[[use]](eager), info = use)
})

test_that("readRDS in a process without the package gives the plain vectors", {
  rscript <- file.path(R.home("bin"), "Rscript")
  skip_if_not(file.exists(rscript))
  lazy <- parse_lazy()
  lazy_file <- tempfile(fileext = ".rds")
  eager_file <- tempfile(fileext = ".rds")
  empty_lib <- tempfile("lib")
  dir.create(empty_lib)
  on.exit(unlink(c(lazy_file, eager_file, empty_lib), recursive = TRUE))
  saveRDS(lazy, lazy_file)
  saveRDS(unserialize(serialize(parse_lazy(FALSE), NULL)), eager_file)
  code <- sprintf(paste0('x <- readRDS("%s"); y <- readRDS("%s"); ',
                         'cat(identical(x, y), "veltadex" %%in%% loadedNamespaces(), ',
                         'nzchar(system.file(package = "veltadex")), x$t[[7]], length(x$t))'),
                  lazy_file, eager_file)
  out <- system2(rscript, c("--vanilla", "-e", shQuote(code)), stdout = TRUE, stderr = FALSE,
                 env = c(paste0("R_LIBS=", empty_lib), paste0("R_LIBS_USER=", empty_lib)))
  expect_identical(out, paste("TRUE FALSE FALSE caf\u00e9", lazy_rows))
})
