# A reader of one dataset's pages: each page is converted in the background
# as it is added, while R goes on (downloading the next page), and dropped
# once its rows are read. The native side holds the rows; these functions
# check arguments and turn the failures it reports into R errors.
#
# Every page is accounted for. add_pages() never raises for a page: the
# calls that wait for every page (collect_*, take_batch(), the stream,
# page_failures()) report failures, so where a failure is raised never
# depends on how fast pages convert. While a failure is unresolved those
# calls raise it and take nothing; replace_page() or drop_failed_pages()
# resolves it.

page_reader <- function(header_col_names, header_col_types, meta_url, tz = NULL, into = NULL,
                        batch_rows = 65536) {
  call <- sys.call()
  headers <- headers_argument(header_col_names, header_col_types, call)
  meta_url <- meta_url_argument(meta_url, call)
  zone <- tz_argument(tz, call)
  if (!is.null(into) && (!is.character(into) || length(into) != 1L || is.na(into) || !nzchar(into)))
    arg_error(sprintf("`into` must be the path of the Arrow file to write, or NULL, not %s",
                      describe(into)), call)
  if (!is.numeric(batch_rows) || length(batch_rows) != 1L || is.na(batch_rows) || batch_rows < 1)
    arg_error(sprintf("`batch_rows` must be one positive number of rows, not %s", describe(batch_rows)),
              call)
  path <- if (is.null(into)) "" else enc2native(path.expand(into))
  reader <- .Call(veltadex_reader_new, headers$names$json, headers$types$json, meta_url, zone,
                  path, as.double(batch_rows))
  # For the warnings of the calls that give rows: the types as given.
  attr(reader, "header") <- list(names = headers$names$items, types = headers$types$items,
                                 zone = zone)
  if (!is.null(into)) attr(reader, "into") <- into
  # An explicit zone is also the one the date-time columns are shown in.
  if (!is.null(tz)) {
    attr(reader, "tz") <- zone
    attr(reader, "floating") <- which(headers$types$items == "floating_timestamp")
  }
  reader
}

add_pages <- function(reader, pages, labels = NULL) {
  call <- sys.call()
  reader_argument(reader, call)
  if (is.raw(pages) || is.character(pages)) pages <- list(pages)
  if (is.null(pages)) pages <- list()
  if (!is.list(pages) || is.object(pages))
    arg_error(sprintf("`pages` must be a list of raw vectors or one raw vector, not %s",
                      describe(pages)), call)
  if (is.null(labels)) {
    labels <- rep(NA_character_, length(pages))
  } else if (!is.character(labels) || length(labels) != length(pages)) {
    arg_error(sprintf("`labels` must be a character vector of one label per page (%d), not %s",
                      length(pages), describe(labels)), call)
  }
  reasons <- lapply(pages, not_raw_reason)
  .Call(veltadex_reader_add, reader, pages, as.list(enc2utf8(labels)), reasons)
  invisible(reader)
}

add_page_files <- function(reader, paths, labels = paths) {
  call <- sys.call()
  reader_argument(reader, call)
  if (!is.character(paths) || anyNA(paths))
    arg_error(sprintf("`paths` must be a character vector of page files, not %s",
                      if (is.character(paths)) "one with NA" else describe(paths)), call)
  if (!is.character(labels) || length(labels) != length(paths))
    arg_error(sprintf("`labels` must be a character vector of one label per file (%d), not %s",
                      length(paths), describe(labels)), call)
  files <- enc2native(path.expand(paths))
  .Call(veltadex_reader_add_files, reader, as.list(files), as.list(enc2utf8(labels)))
  invisible(reader)
}

# Why a page given as something else than bytes fails, or NA for bytes.
not_raw_reason <- function(page) {
  if (is.raw(page)) return(NA_character_)
  sprintf("not a raw vector but %s%s", describe(page),
          if (is.character(page)) " (give the page's bytes, such as httr2::resp_body_raw() gives, not text)" else "")
}

collect_columns <- function(reader) {
  call <- sys.call()
  reader_argument(reader, call)
  keeps_rows(reader, call)
  out <- collected(reader, call)
  columns <- out$columns
  if (length(out$dropped)) attr(columns, "dropped_pages") <- out$dropped
  columns
}

collect_frame <- function(reader) {
  call <- sys.call()
  reader_argument(reader, call)
  keeps_rows(reader, call)
  out <- collected(reader, call)
  frame <- frame_from_columns(out$columns)
  if (length(out$dropped)) attr(frame, "dropped_pages") <- out$dropped
  frame
}

collected <- function(reader, call) {
  out <- .Call(veltadex_reader_collect, reader)
  raise_page_failures(out$failures, call)
  out$columns <- shown_in_zone(out$columns, attr(reader, "floating", exact = TRUE),
                               attr(reader, "tz", exact = TRUE))
  out$dropped <- as.integer(out$dropped)
  reader_na_warnings(reader, out$na, call)
  out
}

reader_na_warnings <- function(reader, na, call) {
  header <- attr(reader, "header", exact = TRUE)
  warn_na(na, header$names, header$types, header$zone, call)
}

page_failures <- function(reader) {
  call <- sys.call()
  reader_argument(reader, call)
  failures_frame(.Call(veltadex_reader_failures, reader))
}

replace_page <- function(reader, page, bytes) {
  call <- sys.call()
  reader_argument(reader, call)
  if (!is.numeric(page) || length(page) != 1L || is.na(page) || page < 1 || page != trunc(page))
    arg_error(sprintf("`page` must be one page number, not %s", describe(page)), call)
  if (!is.raw(bytes))
    arg_error(sprintf("`bytes` must be the page's bytes as a raw vector, not %s%s", describe(bytes),
                      if (is.character(bytes)) " (httr2::resp_body_raw() gives them)" else ""), call)
  # No reason: the bytes are a raw vector. Named, as R CMD check's reading
  # of .Call arguments fails on an NA constant among them.
  no_reason <- NA_character_
  .Call(veltadex_reader_replace, reader, as.double(page), bytes, no_reason)
  invisible(reader)
}

drop_failed_pages <- function(reader) {
  call <- sys.call()
  reader_argument(reader, call)
  .Call(veltadex_reader_drop, reader)
  invisible(reader)
}

close.veltadex_page_reader <- function(con, ...) {
  call <- sys.call()
  reader_argument(con, call)
  if (is.null(attr(con, "into", exact = TRUE)))
    arg_error(paste("close() finishes the file of a reader made with page_reader(into = );",
                    "this reader keeps its rows in memory and is freed when R collects it"),
              call)
  out <- .Call(veltadex_reader_close, con)
  summary <- list(path = attr(con, "into", exact = TRUE), rows = out$counts[[1L]],
                  pages = out$counts[[2L]], bytes = out$counts[[3L]],
                  replaced_pages = as.integer(out$replaced), dropped_pages = as.integer(out$dropped))
  if (!is.null(out$write_failure)) {
    message <- c(sprintf("writing the Arrow file failed: %s", out$write_failure),
                 sprintf("%s rows of %s pages reached it before; the file is incomplete.",
                         count_text(summary$rows), count_text(summary$pages)))
    if (!is.null(out$failures) && length(out$failures$page))
      message <- c(message, sprintf("%d pages failed too; page_failures() lists them.",
                                    length(out$failures$page)))
    stop(error_condition(c("veltadex_write_error", "veltadex_error"), paste(message, collapse = "\n"),
                         call, list(reason = out$write_failure, summary = summary)))
  }
  raise_page_failures(out$failures, call, summary = summary)
  reader_na_warnings(con, out$na, call)
  invisible(summary)
}

count_text <- function(x) format(x, big.mark = ",", scientific = FALSE, trim = TRUE)

# A reader that writes into a file keeps no rows to collect.
keeps_rows <- function(reader, call) {
  into <- attr(reader, "into", exact = TRUE)
  if (!is.null(into))
    arg_error(sprintf(paste("this reader writes its rows into \"%s\" and keeps none: finish",
                            "the file with close(reader), then read it, with",
                            "nanoarrow::read_nanoarrow(\"%s\") say"), into, into),
              call)
}

format.veltadex_page_reader <- function(x, ...) {
  status <- tryCatch(.Call(veltadex_reader_status, x), error = function(e) e)
  if (inherits(status, "error"))
    return(c("<veltadex page reader>", paste0("  ", conditionMessage(status))))
  n <- as.list(status$counts)
  names(n) <- c("pages", "converted", "converting", "failed", "dropped", "rows_held",
                "rows_taken", "bytes_waiting")
  count <- function(x) format(x, big.mark = ",", scientific = FALSE, trim = TRUE)
  lines <- c(
    "<veltadex page reader>",
    sprintf("  pages: %s added, %s converted, %s converting (%s), %s failed, %s dropped",
            count(n$pages), count(n$converted), count(n$converting),
            format(structure(n$bytes_waiting, class = "object_size"), units = "auto"),
            count(n$failed), count(n$dropped)),
    if (is.null(status$file))
      sprintf("  rows: %s held, %s taken", count(n$rows_held), count(n$rows_taken))
    else
      sprintf("  rows: %s written into %s (%s pages, %s), %s waiting to be written%s",
              count(status$file$written[[1L]]), status$file$path, count(status$file$written[[2L]]),
              format(structure(status$file$written[[3L]], class = "object_size"), units = "auto"),
              count(n$rows_held), if (status$file$written[[4L]] == 1) "; closed" else ""),
    sprintf("  floating timestamps read in %s", status$zone))
  if (!is.null(status$file$failure))
    lines <- c(lines, sprintf("  writing failed, told by close(): %s", status$file$failure))
  if (n$failed > 0)
    lines <- c(lines, "  unresolved failures (replace_page() or drop_failed_pages()):",
               paste0("    ", failure_lines(status$failures)))
  if (n$dropped > 0)
    lines <- c(lines, sprintf("  dropped pages, missing from every collect: %s",
                              paste(as.integer(status$dropped), collapse = ", ")))
  lines
}

print.veltadex_page_reader <- function(x, ...) {
  writeLines(format(x, ...))
  invisible(x)
}

reader_argument <- function(reader, call) {
  if (!inherits(reader, "veltadex_page_reader") || typeof(reader) != "externalptr")
    arg_error(sprintf("`reader` must be a page reader made by page_reader(), not %s",
                      describe(reader)), call)
}

# "page 3: <reason>", with the page's label where it has one ("page 3
# (offset=200): ..."), and for a cell ", row 12, column 4 (\"geom\")".
page_failure_text <- function(failures, i) {
  where <- sprintf("page %d", as.integer(failures$page[[i]]))
  label <- failures$label[i]
  if (length(label) && !is.na(label) && nzchar(label)) where <- sprintf("%s (%s)", where, label)
  if (!is.na(failures$row[[i]]))
    where <- sprintf("%s, row %d, column %d (\"%s\")", where, as.integer(failures$row[[i]]),
                     as.integer(failures$column[[i]]), failures$name[[i]])
  paste0(where, ": ", failures$reason[[i]])
}

# The first few failures, one a line, then how many more.
failure_lines <- function(failures, shown = 5L) {
  n <- length(failures$page)
  lines <- vapply(seq_len(min(n, shown)), function(i) page_failure_text(failures, i), "")
  if (n > shown) lines <- c(lines, sprintf("... and %d more failed page%s", n - shown,
                                           if (n - shown == 1L) "" else "s"))
  lines
}

failures_frame <- function(failures) {
  data.frame(page = as.integer(failures$page), label = as.character(failures$label),
             reason = as.character(failures$reason), row = as.integer(failures$row),
             column = as.integer(failures$column), stringsAsFactors = FALSE)
}

# One error for every unresolved failure: each page with its label and
# reason in the message (the first few), every page in `page`, the first
# one's reason, row and column, and all of them as `failures`.
#
# From close(), with the file's `summary`: the file was finished without them.
raise_page_failures <- function(failures, call, summary = NULL) {
  if (is.null(failures) || length(failures$page) == 0L) return(invisible())
  n <- length(failures$page)
  s <- if (n == 1L) "" else "s"
  message <- if (is.null(summary))
    c(sprintf("%d page%s failed; the reader keeps every row and gave none:", n, s),
      paste0("* ", failure_lines(failures)),
      paste("Give a page again with replace_page(), or accept its loss with",
            "drop_failed_pages(); page_failures() lists them."))
  else
    c(sprintf("%d page%s failed and %s not in \"%s\", which close() finished with the other pages' rows (%s rows of %s pages):",
              n, s, if (n == 1L) "is" else "are", summary$path, count_text(summary$rows),
              count_text(summary$pages)),
      paste0("* ", failure_lines(failures)),
      paste("Before close(), page_failures() lists failed pages and replace_page() gives one again;",
            "drop_failed_pages() accepts the loss."))
  fields <- list(reason = failures$reason[[1L]], page = failures$page, label = failures$label,
                 column = failures$column[[1L]], row = failures$row[[1L]],
                 failures = failures_frame(failures))
  if (!is.null(summary)) fields$summary <- summary
  stop(error_condition(c("veltadex_page_error", "veltadex_error"), paste(message, collapse = "\n"),
                       call, fields))
}
