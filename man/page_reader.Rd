\name{page_reader}
\alias{page_reader}
\alias{add_pages}
\alias{add_page_files}
\alias{close.veltadex_page_reader}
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

With \code{into}, the reader writes its rows into an Arrow IPC stream file as they convert
instead of keeping them: data larger than memory goes to disk at the speed of the conversion,
and \code{close()} finishes the file.
}
\usage{
page_reader(header_col_names, header_col_types, meta_url, tz = NULL, into = NULL,
            batch_rows = 65536)
add_pages(reader, pages, labels = NULL)
add_page_files(reader, paths, labels = paths)
collect_columns(reader)
collect_frame(reader)
page_failures(reader)
replace_page(reader, page, bytes)
drop_failed_pages(reader)
\method{close}{veltadex_page_reader}(con, ...)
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
\item{into}{\code{NULL} (the default) for a reader that keeps its rows, or the path of a file
(conventionally \file{.arrows}) that the reader creates, or empties, and writes its rows into
in the Arrow IPC stream format.}
\item{batch_rows}{with \code{into}: the rows of each record batch written (the last may
have fewer).}
\item{reader, con}{a reader made by \code{page_reader()}.}
\item{paths}{a character vector of page files, each holding one page's bytes (as a download
saved them).}
\item{pages}{one page (a raw vector), or a list of pages.}
\item{labels}{\code{NULL}, or a character vector of one label per page (the request's URL or
offset, say) that every failure of the page names; for \code{add_page_files()}, the paths by
default.}
\item{page}{the number of a failed page among the pages added (as \code{page_failures()}
lists it).}
\item{bytes}{the page's bytes, a raw vector, given again.}
\item{x}{a reader.}
\item{...}{ignored.}
}
\details{
\code{add_pages()} returns at once (unless too many pages wait, below); the pages are
converted in the order they were added.
The reader holds a page's raw vector (without copying it) only until its rows are read.
The threads follow \code{options(veltadex.threads)} as for \code{\link{parse_data_json}}, read
at each \code{add_pages()}. A reader starts a thread when pages are added and ends it once
none waits: between calls a reader with nothing to convert runs no thread, so forking
(\code{parallel::mclapply()}) is safe. A reader with \code{into} also keeps one thread that
writes its file, waiting, until \code{close()}. Where no thread can be started, the pages are converted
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
page. Nothing is written to standard error. An argument these functions cannot use (a
reader that is not one, pages that are not raw vectors, a page number the reader does not
have or one that did not fail) is an error of class \code{c("veltadex_argument_error",
"veltadex_error", "error", "condition")} that says what was expected.

A failure is resolved in one of two ways. \code{replace_page()} gives the page's bytes again
(download it again, say): its rows take the page's place, so a later collect is
\code{identical()} to \code{\link{parse_data_json}} of the corrected pages in their order. A
replacement that fails again stays a failure, with its new reason. \code{drop_failed_pages()}
accepts the loss of every unresolved failure: later collects return the other rows, and
their result carries the dropped pages' numbers in the attribute \code{"dropped_pages"}.
Rows already taken by \code{\link{take_batch}()} stay taken; rows of pages after an unresolved
failure are kept and come after it once it is resolved.

\strong{Pages in flight.} A reader holds few pages waiting to be converted: an
\code{add_pages()} or \code{add_page_files()} that finds more than 16 pages, or 128 MB of
pages, waiting first waits for room, showing nothing and stopping on an interrupt as a
collect does (nothing of the call is added then). A download loop therefore never runs far
ahead of the conversion, and its memory stays bounded.

\strong{Page files.} \code{add_page_files()} queues files, such as
\code{curl::multi_download()} saves, that the reader reads on its own thread: their bytes
never pass through R's memory. A file that is missing or cannot be read is that page's
failure, whose reason names the file and the system's reason; it is resolved as any other
(\code{replace_page()} takes bytes). It works for either kind of reader.

\strong{Writing into a file.} With \code{into}, every converted page's rows are written by
the reader's threads, in page order, into the file: the schema once (the one of
\code{\link{take_batch}()}), then record batches of \code{batch_rows} rows, then, at
\code{close()}, the rest and the end-of-stream marker. The rows are not kept: the reader holds
only the pages in flight and the rows short of a batch. \code{nanoarrow::read_nanoarrow()}
reads the file back as the same rows, types and values as \code{\link{take_batch}()} gives for
the same pages (a file that cannot be made is an error of \code{page_reader()} itself). Such
a reader has no \code{collect_columns()}, \code{collect_frame()}, \code{\link{take_batch}()}
or stream: calling them is an error. A page that fails is left out of the file, and the
pages after it are written on; \code{replace_page()} appends the page's rows after those
already written; \code{drop_failed_pages()} accepts the loss.

\code{close()} waits for every page (as a collect does, with its progress bar), writes the
rest of the rows and the end of the stream, closes the file and returns its summary
invisibly. It raises the unresolved failures as a collect does (class
\code{veltadex_page_error}, with the summary as the field \code{summary}), and closes the
file all the same, without those pages: resolve failures before \code{close()}. A write
failure (a full disk, say), which names the file and the system's reason, is raised by
\code{close()} as an error of class \code{c("veltadex_write_error", "veltadex_error",
"error", "condition")} with fields \code{reason} and \code{summary}: the file then holds the
summary's rows and is incomplete. A closed reader takes no more pages; \code{close()} again
gives the same result. A reader that is never closed leaves its file without the
end-of-stream marker when R collects it.

A reader is an external pointer to the package's native memory: it lives only in the R
session (and process) that made it. One that was saved (\code{saveRDS()}) and read back, or
used in a forked child, gives an error. The memory and threads are freed when R collects the
reader.
}
\value{
\code{page_reader()}: a reader, of class \code{veltadex_page_reader}. \code{add_pages()},
\code{add_page_files()}, \code{replace_page()}, \code{drop_failed_pages()}: the reader,
invisibly. \code{close()}: invisibly, a list of \code{path}, \code{rows} and \code{pages}
(those that reached the file), \code{bytes} (the file's size), \code{replaced_pages} and
\code{dropped_pages} (page numbers); the rows written give the same warnings about values
that are \code{NA} for a known reason as \code{take_batch()}.
\code{collect_columns()}: the named list of \code{\link{parse_data_json}}.
\code{collect_frame()}: the data frame of \code{\link{parse_data_frame}}.
\code{page_failures()}: a data frame of the unresolved failures, one row each, with columns
\code{page}, \code{label}, \code{reason}, \code{row} and \code{column}. \code{format()}: lines
telling the pages added, converted, converting, failed and dropped, the rows held and taken,
the zone of floating timestamps and the unresolved failures, as they stand when asked; with
\code{into}, the rows written and waiting to be written, and whether the file is closed.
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

# Rows written into an Arrow file as they convert; page files read natively.
page_dir <- tempfile("pages")
dir.create(page_dir)
files <- file.path(page_dir, c("p1.json", "p2.json"))
writeBin(charToRaw('[{"id":"a","n":"1"},{"id":"b","n":"2"}]'), files[1])
writeBin(charToRaw('[{"id":"c","n":"3"}]'), files[2])
path <- tempfile(fileext = ".arrows")
writer <- page_reader(c("id", "n", "at"), c("text", "number", "fixed_timestamp"), "",
                      into = path)
add_page_files(writer, files)
add_pages(writer, charToRaw('[{"id":"d","at":"2024-01-01T10:00:00Z"}]'))
summary <- close(writer)
summary[c("rows", "pages", "bytes")]
if (requireNamespace("nanoarrow", quietly = TRUE)) {
  print(as.data.frame(nanoarrow::read_nanoarrow(path)))
}
unlink(c(path, page_dir), recursive = TRUE)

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

# The same loop into an Arrow file: R only downloads, the reader converts and
# writes in the background; read the file with nanoarrow, and reach Parquet
# with arrow or DuckDB where they are installed.
reader <- page_reader(resp_header(response, "X-SODA2-Fields"),
                      resp_header(response, "X-SODA2-Types"),
                      "https://data.example.org/api/views/abcd-1234", into = "requests.arrows")
for (row_offset in seq(0, 950000, by = 50000)) {
  add_pages(reader, resp_body_raw(fetch_page(row_offset)),
            labels = format(row_offset, scientific = FALSE))
}
failed <- page_failures(reader)
for (i in seq_len(nrow(failed))) {
  replace_page(reader, failed$page[i], resp_body_raw(fetch_page(as.numeric(failed$label[i]))))
}
close(reader)
requests <- nanoarrow::read_nanoarrow("requests.arrows")

# Every page at once to a folder with curl, then the files into the reader.
offsets <- seq(0, 950000, by = 50000)
page_urls <- sprintf("\%s?$limit=50000&$offset=\%d", endpoint, offsets)
files <- file.path("pages", sprintf("page\%04d.json", seq_along(page_urls)))
dir.create("pages")
done <- curl::multi_download(page_urls, files)
reader <- page_reader(resp_header(response, "X-SODA2-Fields"),
                      resp_header(response, "X-SODA2-Types"),
                      "https://data.example.org/api/views/abcd-1234", into = "requests.arrows")
add_page_files(reader, files[done$success], labels = page_urls[done$success])
close(reader)
if (requireNamespace("arrow", quietly = TRUE)) {
  arrow::write_dataset(arrow::open_dataset("requests.arrows", format = "arrow"), "parquet",
                       format = "parquet")
}
if (requireNamespace("duckdb", quietly = TRUE)) {
  # DuckDB reads Arrow IPC streams through its nanoarrow community extension.
  con <- DBI::dbConnect(duckdb::duckdb())
  DBI::dbExecute(con, "INSTALL nanoarrow FROM community")
  DBI::dbExecute(con, "LOAD nanoarrow")
  DBI::dbExecute(con, "COPY (FROM 'requests.arrows') TO 'requests.parquet' (FORMAT parquet)")
  DBI::dbDisconnect(con)
}
}
}
