\name{page_reader}
\alias{page_reader}
\alias{add_pages}
\alias{collect_columns}
\alias{collect_frame}
\alias{format.veltadex_page_reader}
\alias{print.veltadex_page_reader}
\title{Convert row pages as they arrive}
\description{
A page reader converts one dataset's row pages in the background, on the package's threads,
while R goes on: typically downloading the next page. Each page's bytes are let go as soon as
its rows are read, so a download loop never holds every page, and the conversion hides behind
the downloads. At the end, \code{collect_columns()} gives exactly what
\code{\link{parse_data_json}} gives for the same pages, and \code{collect_frame()} what
\code{\link{parse_data_frame}} gives.
}
\usage{
page_reader(header_col_names, header_col_types, meta_url)
add_pages(reader, pages)
collect_columns(reader)
collect_frame(reader)
\method{format}{veltadex_page_reader}(x, ...)
\method{print}{veltadex_page_reader}(x, ...)
}
\arguments{
\item{header_col_names, header_col_types, meta_url}{the dataset's column names, data types and
metadata URL, as \code{\link{parse_data_frame}} takes them (JSON array texts or character
vectors), checked at once with its errors.}
\item{reader}{a reader made by \code{page_reader()}.}
\item{pages}{one page (a raw vector), or a list of pages.}
\item{x}{a reader.}
\item{...}{ignored.}
}
\details{
\code{add_pages()} returns at once; the pages are converted in the order they were added.
The reader holds a page's raw vector (without copying it) only until its rows are read.
Floating timestamps are read in the session's time zone (\code{Sys.timezone()}) of the moment
the reader was made. The threads follow \code{options(veltadex.threads)} as for
\code{\link{parse_data_json}}, read at each \code{add_pages()}. A reader starts its threads
when pages are added and ends them once none waits: between calls a reader with nothing to
convert runs no thread, so forking (\code{parallel::mclapply()}) is safe.

\code{collect_columns()} waits for the pages added so far, showing a progress bar in
interactive sessions when the wait is long, and stops on an interrupt (Ctrl-C) as a call
does: the reader goes on converting and stays usable. It can be called again: each collect
gives every page added so far, and the reader takes more pages after a collect.

A page that fails (not a raw vector, broken JSON, malformed nesting in a geometry cell)
contributes no rows; every other page's rows stay. The failure is raised once, at the next
\code{add_pages()} or \code{collect_*()} call, as an error of class \code{veltadex_error}
whose message names the page by its number among the pages added (and a geometry cell's row
within the page and column) with the reason \code{\link{parse_data_json}} gives for it.
Its fields are \code{reason}, \code{page} (every failed page it reports), \code{row} and
\code{column}. An \code{add_pages()} that raises it has still added its pages; after a
\code{collect_*()} that raises it, the next collect returns the other pages' rows.

A reader is an external pointer to the package's native memory: it lives only in the R
session (and process) that made it. One that was saved (\code{saveRDS()}) and read back, or
used in a forked child, gives an error. The memory and threads are freed when R collects the
reader.
}
\value{
\code{page_reader()}: a reader, of class \code{veltadex_page_reader}. \code{add_pages()}: the
reader, invisibly. \code{collect_columns()}: the named list of
\code{\link{parse_data_json}}. \code{collect_frame()}: the data frame of
\code{\link{parse_data_frame}}. \code{format()}: lines telling the pages added, converted,
failed and waiting, the bytes held, the rows and the first failure.
}
\seealso{\code{\link{parse_data_json}}, \code{\link{parse_data_frame}}}
\examples{
page <- function(text) charToRaw(text)
reader <- page_reader(c("id", "n", "at"), c("text", "number", "fixed_timestamp"), "")
add_pages(reader, page('[{"id":"a","n":"1.5","at":"2024-01-01T10:00:00Z"}]'))
add_pages(reader, list(page('[{"id":"b","n":"2"}]'), page('[{"id":"c"}]')))
reader
collect_frame(reader)

# A page that fails adds no rows; the others stay.
add_pages(reader, page('[{"id":"d",'))
tryCatch(collect_columns(reader), veltadex_error = conditionMessage)
collect_columns(reader)$id

\dontrun{
# Pages downloaded one after another with httr2, each converted while the
# next one downloads.
library(httr2)
url <- "https://data.example.org/api/views/abcd-1234/rows.json"
reader <- page_reader(names, types, "https://data.example.org/api/views/abcd-1234")
for (offset in seq(0, 950000, by = 50000)) {
  response <- req_perform(req_url_query(request(url), `$limit` = 50000, `$offset` = offset))
  add_pages(reader, resp_body_raw(response))
}
rows <- collect_frame(reader)
}
}
