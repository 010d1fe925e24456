# A reader of one dataset's pages: each page is converted in the background
# as it is added, while R goes on (downloading the next page), and dropped
# once its rows are read. The native side holds the rows; these functions
# check arguments and turn the failures it reports into R errors.

page_reader <- function(header_col_names, header_col_types, meta_url) {
  call <- sys.call()
  headers <- headers_argument(header_col_names, header_col_types, call)
  meta_url <- meta_url_argument(meta_url, call)
  reader <- .Call(veltadex_reader_new, headers$names$json, headers$types$json, meta_url)
  # The zone its floating timestamps are read in, named in its Arrow schema.
  attr(reader, "zone") <- arrow_zone_name()
  reader
}

add_pages <- function(reader, pages) {
  call <- sys.call()
  reader_argument(reader, call)
  if (is.raw(pages) || is.character(pages)) pages <- list(pages)
  if (is.null(pages)) pages <- list()
  if (!is.list(pages) || is.object(pages))
    arg_error(sprintf("`pages` must be a list of raw vectors or one raw vector, not %s",
                      describe(pages)), call)
  reasons <- lapply(pages, function(page) {
    if (is.raw(page)) return(NA_character_)
    sprintf("not a raw vector but %s%s", describe(page),
            if (is.character(page)) " (give the page's bytes, such as httr2::resp_body_raw() gives, not text)" else "")
  })
  failures <- .Call(veltadex_reader_add, reader, pages, reasons)
  raise_page_failures(failures, reader, call,
                      sprintf("the %s given to this call %s added; the other pages' rows are kept",
                              if (length(pages) == 1L) "page" else paste(length(pages), "pages"),
                              if (length(pages) == 1L) "was" else "were"))
  invisible(reader)
}

collect_columns <- function(reader) {
  call <- sys.call()
  reader_argument(reader, call)
  collected(reader, call)
}

collect_frame <- function(reader) {
  call <- sys.call()
  reader_argument(reader, call)
  frame_from_columns(collected(reader, call))
}

collected <- function(reader, call) {
  out <- .Call(veltadex_reader_collect, reader)
  raise_page_failures(out$failures, reader, call,
                      "the other pages' rows are kept: collect again for them")
  out$columns
}

format.veltadex_page_reader <- function(x, ...) {
  status <- tryCatch(.Call(veltadex_reader_status, x), error = function(e) e)
  if (inherits(status, "error"))
    return(c("<veltadex page reader>", paste0("  ", conditionMessage(status))))
  n <- as.list(status$counts)
  names(n) <- c("pages", "done", "failed", "rows", "rows_held", "bytes_waiting")
  count <- function(x) format(x, big.mark = ",", scientific = FALSE, trim = TRUE)
  waiting <- n$pages - n$done
  lines <- c(
    "<veltadex page reader>",
    sprintf("  pages: %s added, %s converted, %s failed, %s waiting (%s held)",
            count(n$pages), count(n$done - n$failed), count(n$failed), count(waiting),
            format(structure(n$bytes_waiting, class = "object_size"), units = "auto")),
    sprintf("  rows: %s", count(n$rows)))
  first <- status$first_failure
  if (length(first$page))
    lines <- c(lines, paste0("  first failure: ", page_failure_text(first, 1L)))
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

# "page 3: <reason>", or for a cell "page 3, row 12, column 4 (\"geom\"): <reason>".
page_failure_text <- function(failures, i) {
  where <- sprintf("page %d", as.integer(failures$page[[i]]))
  if (!is.na(failures$row[[i]]))
    where <- sprintf("%s, row %d, column %d (\"%s\")", where, as.integer(failures$row[[i]]),
                     as.integer(failures$column[[i]]), failures$name[[i]])
  paste0(where, ": ", failures$reason[[i]])
}

# One error for every failure not reported before: the first one's reason
# in the message, every failed page in `page`.
raise_page_failures <- function(failures, reader, call, after) {
  if (is.null(failures) || length(failures$page) == 0L) return(invisible())
  message <- page_failure_text(failures, 1L)
  more <- length(failures$page) - 1L
  if (more > 0L)
    message <- sprintf("%s (and %d more failed page%s: %s)", message, more,
                       if (more == 1L) "" else "s",
                       paste(as.integer(failures$page[-1L]), collapse = ", "))
  stop(structure(class = c("veltadex_error", "error", "condition"),
                 list(message = paste0(message, "\n", after), call = call,
                      reason = failures$reason[[1L]], page = failures$page,
                      column = failures$column[[1L]], row = failures$row[[1L]])))
}
