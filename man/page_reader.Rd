\name{page_reader}
\alias{page_reader}
\alias{add_pages}
\alias{collect_columns}
\alias{collect_frame}
\alias{page_failures}
\alias{replace_page}
\alias{drop_failed_pages}
\alias{format.veltadex_page_reader}
\alias{print.veltadex_page_reader}
\title{Convert row pages as they arrive}
\description{
A page reader converts one dataset's row pages in the background, on the package's threads,
while R goes on: typically downloading the next page. Each page's bytes are let go as soon as
its rows are read, so a download loop never holds every page, and the conversion hides behind
the downloads. At the end, \code{collect_columns()} gives exactly what
\code{\link{parse_data_json}} gives for the same pages, and \code{collect_frame()} what
\code{\link{parse_data_frame}} gives, with its warnings.
}
\usage{
page_reader(header_col_names, header_col_types, meta_url, tz = NULL)
add_pages(reader, pages, labels = NULL)
collect_columns(reader)
collect_frame(reader)
page_failures(reader)
replace_page(reader, page, bytes)
drop_failed_pages(reader)
\method{format}{veltadex_page_reader}(x, ...)
\method{print}{veltadex_page_reader}(x, ...)
}
\arguments{
\item{header_col_names, header_col_types, meta_url}{the dataset's column names, data types and
metadata URL, as \code{\link{parse_data_frame}} takes them (JSON array texts or character
vectors), checked at once with its errors. A data type the library does not read is read as
text, with one warning from \code{page_reader()}, or refused where
\code{options(veltadex.unknown_types = "error")} is set, as \code{\link{parse_data_frame}}
does. A row API response carries the two headers;
with httr2, \code{resp_header(response, "X-SODA2-Fields")} and
\code{resp_header(response, "X-SODA2-Types")}.}
\item{tz}{the time zone floating timestamps are read in: \code{NULL} (the default) for the
session's (\code{Sys.timezone()}, also in the POSIX form \code{":Area/City"}; UTC where the
package knows no zone of that name), or a zone name the package knows (an error of class
\code{veltadex_argument_error} otherwise). A zone given here is also the one the date-time
columns are shown in.}
\item{reader}{a reader made by \code{page_reader()}.}
\item{pages}{one page (a raw vector), or a list of pages.}
\item{labels}{\code{NULL}, or a character vector of one label per page (the request's URL or
offset, say) that every failure of the page names.}
\item{page}{the number of a failed page among the pages added (as \code{page_failures()}
lists it).}
\item{bytes}{the page's bytes, a raw vector, given again.}
\item{x}{a reader.}
\item{...}{ignored.}
}
\details{
\code{add_pages()} returns at once; the pages are converted in the order they were added.
The reader holds a page's raw vector (without copying it) only until its rows are read.
The threads follow \code{options(veltadex.threads)} as for \code{\link{parse_data_json}}, read
at each \code{add_pages()}. A reader starts a thread when pages are added and ends it once
none waits: between calls a reader with nothing to convert runs no thread, so forking
(\code{parallel::mclapply()}) is safe. Where no thread can be started, the pages are converted
by the next call that waits for them, as interruptibly.

\code{collect_columns()}, \code{collect_frame()}, \code{\link{take_batch}()},
\code{page_failures()}, \code{replace_page()} and \code{drop_failed_pages()} first wait for
every page added, showing a progress bar (bytes of pages) in interactive sessions when the
wait is long, and stop on an interrupt (Ctrl-C) as a call does: the reader goes on
converting and stays usable. Each collect gives every row the reader holds; the reader takes
more pages after a collect. Each collect also warns, as \code{\link{parse_data_frame}} does,
once per column about the values of those rows that are \code{NA} for a known reason (a
daylight-saving gap or repeat, a number not given as text, a timestamp that does not
parse), with their counts: warnings of class \code{veltadex_na_warning}, which count only
the rows given (without dropped pages, with pages given again, without rows taken).

\strong{Failures.} A page that fails (not a raw vector, broken JSON or an HTML error page,
malformed nesting in a geometry cell) keeps its place and adds no rows until it is resolved.
\code{add_pages()} never raises for a page, only for its own arguments: a page's failure is
told by the calls that wait for every page, so where it is raised never depends on how fast
pages convert. While a failure is unresolved, every collect, \code{\link{take_batch}()} and
stream raises one error of class \code{c("veltadex_page_error", "veltadex_error", "error",
"condition")}, takes nothing and keeps every row. Its message lists each failed page with
its label and reason (the first five, then a count); its fields are \code{page} and
\code{label} (every failed page), \code{reason}, \code{row} and \code{column} (the first
one's: a geometry cell's row within the page and column) and \code{failures} (the data frame
of \code{page_failures()}). The reason is the one \code{\link{parse_data_json}} gives for the
page. Nothing is written to standard error.

A failure is resolved in one of two ways. \code{replace_page()} gives the page's bytes again
(download it again, say): its rows take the page's place, so a later collect is
\code{identical()} to \code{\link{parse_data_json}} of the corrected pages in their order. A
replacement that fails again stays a failure, with its new reason. \code{drop_failed_pages()}
accepts the loss of every unresolved failure: later collects return the other rows, and
their result carries the dropped pages' numbers in the attribute \code{"dropped_pages"}.
Rows already taken by \code{\link{take_batch}()} stay taken; rows of pages after an unresolved
failure are kept and come after it once it is resolved.

A reader is an external pointer to the package's native memory: it lives only in the R
session (and process) that made it. One that was saved (\code{saveRDS()}) and read back, or
used in a forked child, gives an error. The memory and threads are freed when R collects the
reader.
}
\value{
\code{page_reader()}: a reader, of class \code{veltadex_page_reader}. \code{add_pages()},
\code{replace_page()}, \code{drop_failed_pages()}: the reader, invisibly.
\code{collect_columns()}: the named list of \code{\link{parse_data_json}}.
\code{collect_frame()}: the data frame of \code{\link{parse_data_frame}}.
\code{page_failures()}: a data frame of the unresolved failures, one row each, with columns
\code{page}, \code{label}, \code{reason}, \code{row} and \code{column}. \code{format()}: lines
telling the pages added, converted, converting, failed and dropped, the rows held and taken,
the zone of floating timestamps and the unresolved failures, as they stand when asked.
}
\seealso{\code{\link{parse_data_json}}, \code{\link{parse_data_frame}}, \code{\link{take_batch}}}
\examples{
reader <- page_reader(c("id", "n", "at"), c("text", "number", "fixed_timestamp"), "")
add_pages(reader, charToRaw('[{"id":"a","n":"1.5","at":"2024-01-01T10:00:00Z"}]'),
          labels = "offset=0")
add_pages(reader, list(charToRaw('[{"id":"b","n":"2"}]'), charToRaw('[{"id":"c"}]')),
          labels = c("offset=1", "offset=2"))
reader
collect_frame(reader)

# A page that fails keeps its place: collects raise until it is resolved.
add_pages(reader, charToRaw('[{"id":"d",'), labels = "offset=3")
add_pages(reader, charToRaw('[{"id":"e"}]'), labels = "offset=4")
tryCatch(collect_columns(reader), veltadex_page_error = conditionMessage)
page_failures(reader)
replace_page(reader, 4, charToRaw('[{"id":"d"}]'))   # given again: its rows in its place
collect_columns(reader)$id

# Or the loss accepted, and marked on the result.
add_pages(reader, charToRaw("<html>502 Bad Gateway</html>"), labels = "offset=5")
drop_failed_pages(reader)
attr(collect_frame(reader), "dropped_pages")

\dontrun{
# Pages downloaded one after another with httr2 (0.2 or later), each converted
# while the next one downloads. The response's headers X-SODA2-Fields and
# X-SODA2-Types carry the column names and data types; the label of a page is
# its offset, so a failed page can be downloaded again.
library(httr2)
endpoint <- "https://data.example.org/resource/abcd-1234.json"
fetch_page <- function(row_offset) {
  request(endpoint) |>
    req_url_query(`$limit` = 50000, `$offset` = row_offset) |>
    req_perform()
}
response <- fetch_page(0)
reader <- page_reader(resp_header(response, "X-SODA2-Fields"),
                      resp_header(response, "X-SODA2-Types"),
                      "https://data.example.org/api/views/abcd-1234")
row_offset <- 0
while (!is_empty_raw_json(bytes <- resp_body_raw(response))) {
  add_pages(reader, bytes, labels = format(row_offset, scientific = FALSE))
  row_offset <- row_offset + 50000
  response <- fetch_page(row_offset)
}
failed <- page_failures(reader)
for (i in seq_len(nrow(failed))) {
  replace_page(reader, failed$page[i], resp_body_raw(fetch_page(as.numeric(failed$label[i]))))
}
requests <- collect_frame(reader)
}
}
