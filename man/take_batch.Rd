\name{take_batch}
\alias{take_batch}
\alias{as_nanoarrow_array_stream.veltadex_page_reader}
\title{A page reader's rows as Arrow record batches}
\description{
\code{take_batch()} waits for the pages added to a reader so far and hands over their rows
not yet taken as one Arrow record batch, built natively without any R column; the reader
keeps only the rows of pages added later. Taking a batch every few pages keeps memory to the
pages in flight and one batch, however large the dataset: each batch can be written to an
Arrow IPC or Parquet file, or handed to any engine that reads Arrow.

A reader is also a source of an Arrow array stream for the nanoarrow package
(\code{nanoarrow::as_nanoarrow_array_stream(reader)}), and through it for arrow, DuckDB and
other Arrow consumers: a stream of record batches of the rows not yet taken, one schema for
all of them.
}
\usage{
take_batch(reader)
\method{as_nanoarrow_array_stream}{veltadex_page_reader}(x, ..., schema = NULL, batch_rows = 65536)
}
\arguments{
\item{reader, x}{a reader made by \code{\link{page_reader}()}.}
\item{...}{ignored.}
\item{schema}{must be \code{NULL}: the stream has the reader's own schema.}
\item{batch_rows}{the least rows of a stream's batch: a batch gathers the reader's chunks
(whole pages, or parts of a page read by different threads) until it holds at least this
many rows, so batches are somewhat larger.}
}
\details{
The batch is a struct array with one field per column, named as the columns, whose types
depend on the data types alone (a column whose rows are all missing keeps its type):
\tabular{ll}{
\code{boolean} \tab \code{bool} \cr
\code{number} \tab \code{double}; a missing number is null, a \code{"nan"} text stays NaN \cr
\code{text}, \code{row_identifier}, \code{row_version}, \code{photo}, \code{document} \tab
  \code{utf8} (\code{large_utf8} for a column whose texts pass 2 GB) \cr
\code{fixed_timestamp} \tab \code{timestamp} in milliseconds, zone \code{"UTC"} \cr
\code{floating_timestamp} \tab \code{timestamp} in milliseconds, zone the reader reads them
  in (its \code{tz}; \code{"UTC"} where the session's zone was none the package knows): the
  instants of the R columns \cr
\code{url} \tab \code{struct<url, description>} of texts \cr
\code{point}, \code{line}, \code{polygon}, \code{multipoint}, \code{multiline},
\code{multipolygon} \tab \code{binary} WKB with the \code{geoarrow.wkb} extension and the
  coordinate reference system EPSG:4326 in its metadata \cr
\code{location} \tab \code{struct<point, address, city, state, zip>}, the point as above
}
Missing values are nulls: a missing geometry is null, where the sf column of
\code{\link{parse_data_frame}} has an empty geometry; a geometry read as empty is an empty
WKB geometry. A text with a NUL byte is null, as it is \code{NA} in the R columns.

The batch and the stream warn as \code{\link{collect_columns}()} does about the values of
their rows that are \code{NA} for a known reason (warnings of class
\code{veltadex_na_warning}, see \code{\link{parse_data_frame}}): each batch about its own rows,
a stream when it is made, about every row it will give.

Failures are raised as by \code{\link{collect_columns}()}: while a failed page is unresolved
(see \code{\link{page_reader}}), every batch and stream raises it and takes nothing. The rows
leave the reader only once the batch (or stream) is made: a build that fails, for want of
memory say, leaves every row in the reader, and the error carries the reason with the call.
The stream takes the reader's rows when it is
made (waiting for the pages added so far) and owns them: its batches are built when the
consumer asks for them, on whatever thread it asks, and need neither R nor the reader, which
may be gone by then. A stream that was released gives an error.
}
\value{
\code{take_batch()}: a \code{nanoarrow_array} of the struct type with its schema, as the
nanoarrow package defines it. The method: a \code{nanoarrow_array_stream}.
}
\seealso{\code{\link{page_reader}}, \code{\link{collect_frame}}}
\examples{
if (requireNamespace("nanoarrow", quietly = TRUE)) {
  reader <- page_reader(c("id", "n", "at"), c("text", "number", "fixed_timestamp"), "")
  add_pages(reader, charToRaw('[{"id":"a","n":"1.5","at":"2024-01-01T10:00:00Z"},{"id":"b"}]'))
  batch <- take_batch(reader)
  print(as.data.frame(batch))

  # Pages added later come with the next batch, or as a stream.
  add_pages(reader, charToRaw('[{"id":"c","n":"2"}]'))
  stream <- nanoarrow::as_nanoarrow_array_stream(reader)
  path <- tempfile(fileext = ".arrows")
  nanoarrow::write_nanoarrow(stream, path)
  print(as.data.frame(nanoarrow::read_nanoarrow(path)))
  unlink(path)
}
}
