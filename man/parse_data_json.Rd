\name{parse_data_json}
\alias{parse_data_json}
\alias{veltadex_error}
\title{Typed columns from row pages}
\description{
Reads the JSON row pages of an open-data portal's row API and returns one typed R column
per header entry, as a named list in header order. \code{\link{parse_data_frame}} gives the
same columns as one data frame.
}
\usage{
parse_data_json(raw_json, header_col_names, header_col_types, meta_url)
}
\arguments{
\item{raw_json}{a list of raw vectors (or \code{NULL}), each one JSON array of row objects.}
\item{header_col_names}{one text holding a JSON array of strings: the column (field) names.
A row's member is found by its exact name.}
\item{header_col_types}{one text holding a JSON array of strings: the portal data-type names,
one per name, matched exactly (see Details).}
\item{meta_url}{one text: the dataset's metadata URL; file links of \code{"photo"} and
\code{"document"} columns are formed under it.}
}
\details{
The three texts are read as UTF-8 whatever encoding R has declared for them (a
\code{"latin1"} string is translated; a \code{"bytes"} string is refused by R).

\subsection{Data types and their columns}{
\tabular{ll}{
\code{"boolean"} \tab logical \cr
\code{"number"} \tab double \cr
\code{"text"}, \code{"row_identifier"}, \code{"row_version"} \tab character \cr
\code{"fixed_timestamp"} \tab \code{POSIXct}, time zone \code{"UTC"} \cr
\code{"floating_timestamp"} \tab \code{POSIXct}, time zone \code{""} (the session's) \cr
\code{"url"} \tab list of two character vectors, \code{url} and \code{description} \cr
\code{"photo"}, \code{"document"} \tab character: links \code{<meta_url>/files/<id>} \cr
\code{"point"}, \code{"line"}, \code{"polygon"} \tab sf columns \code{sfc_POINT},
  \code{sfc_LINESTRING}, \code{sfc_POLYGON} \cr
\code{"multipoint"}, \code{"multiline"}, \code{"multipolygon"} \tab \code{sfc_MULTIPOINT},
  \code{sfc_MULTILINESTRING}, \code{sfc_MULTIPOLYGON} \cr
\code{"location"} \tab list of \code{geometry} (\code{sfc_POINT}), \code{address},
  \code{city}, \code{state}, \code{zip}
}
Any other data-type name (other letter case or surrounding blanks included) fails the call.
A \code{"document"} link is \code{<meta_url>/files/<file_id>?filename=<name>&content_type=<type>};
its parts are inserted as they are, without escaping.
}

\subsection{When a cell gives NA}{
A cell that its type cannot read gives that type's missing value (\code{NA}, or an empty
geometry); no cell gives a warning, and apart from the geometry nesting below no cell fails
the call. A missing member, JSON \code{null} and a row that is not an object all give the
missing value.
\itemize{
\item \code{"boolean"}: only JSON \code{true} and \code{false}; the string \code{"true"} and the
  number \code{1} give \code{NA}.
\item \code{"number"}: only JSON strings holding a decimal number (optional sign, digits with
  at most one point, optional exponent) or the words \code{inf}, \code{infinity}, \code{nan}
  in any letter case. A JSON number (\code{12.5} rather than \code{"12.5"}) gives \code{NA},
  and so do blanks, thousands separators and hexadecimal. \code{"nan"} gives \code{NaN}, which
  is not \code{NA}; a value too large for a double gives \code{Inf}.
\item text types: only JSON strings (\code{"NA"} is a string, not \code{NA}); a string
  holding the NUL character gives \code{NA}.
\item both timestamp types: only JSON strings; a JSON number of seconds gives \code{NA}.
  Fractional seconds are checked and dropped (the value is the start of its second, also
  before 1970); second 60 reads as second 59; a date that does not exist gives \code{NA}.
\item \code{"fixed_timestamp"}: RFC 3339 text with its offset, \code{Z} or \code{+hh:mm} /
  \code{-hh:mm} (up to 23:59), \code{T}, \code{t} or a blank between date and time, nothing
  after the offset. Text without an offset gives \code{NA}.
\item \code{"floating_timestamp"}: \code{YYYY-MM-DDThh:mm:ss} with an optional fraction and
  no offset (a \code{Z} or an offset gives \code{NA}; only an upper-case \code{T}). It is a
  wall-clock time in the session's time zone: a time that the zone skips (clocks put
  forward) or that happens twice (clocks put back) gives \code{NA}.
\item \code{"url"}: an object; \code{url} and \code{description} are each read when they are
  strings. \code{"photo"}: a string, the file identifier. \code{"document"}: an object whose
  \code{file_id} is a string.
\item \code{"location"}: \code{latitude} and \code{longitude} as JSON numbers or decimal
  strings, both needed for a point; \code{human_address} as an object or as a string holding
  one JSON object; each of \code{address}, \code{city}, \code{state}, \code{zip} is read when
  it is a string (a numeric zip gives \code{NA}).
\item geometry types: the \code{coordinates} member of the object (its \code{type} member is
  not read). Point, line and multipoint positions must be exactly two numbers: a point cell
  otherwise gives an empty point, a line or multipoint drops such positions. Polygon,
  multiline and multipolygon keep every position, with \code{NaN} for a missing coordinate;
  in these three a nested level that is not an array fails the whole call.
}
}

\subsection{Character columns: strings made when read}{
Character columns (the text types, \code{"photo"} and \code{"document"} links, the
\code{url} members and the location texts) keep the texts the call read, and each R string
is made the first time something reads it, about a thousand neighbouring strings at a time.
A column every string of which has been read, or that code takes as a whole
(\code{sort()}, \code{order()}, \code{match()}, changing an element), becomes an ordinary
character vector and lets the texts go. Strings that are never read are never made: R's
collector visits every string of the session at each collection, so a large result nobody
reads in full does not slow the rest of the session. The columns are character vectors to
every R function and give the same values as strings made at once; \code{saveRDS()} writes
plain character vectors, which \code{readRDS()} reads without this package.

Set \code{options(veltadex.lazy_strings = FALSE)} to have every string made during the call,
for example before reading every string of every column at once. The option is read at each
call; \code{TRUE}, \code{NULL} (unset) and any other value give the lazy columns.
}

\subsection{Threads}{
A call reads its pages on several threads, started for the call and ended before it returns:
to R the call is as synchronous as any other, and the result and any failure are the same
whatever the number of threads. The number is \code{getOption("veltadex.threads")} when that
is a whole number of at least 1, else the environment variable \code{VELTADEX_THREADS} when
it is one, else every core the R process may run on (its CPU affinity, not the machine's
count); never more than \code{OMP_THREAD_LIMIT} where that is set. In a process forked from
the one that loaded the package (\code{parallel::mclapply()}) the default is one thread, so
that many children do not start many threads each; a number set by the option or the
variable still applies there. With one thread, and for pages of less than about a megabyte in all,
everything runs on R's thread and no thread is started. Ctrl-C and the progress bar
are handled on R's thread while the others read.
}

\subsection{Geometry}{
Every position holds x = longitude and y = latitude, as in GeoJSON and sf; location points
too. Every geometry column, and the \code{geometry} of every location column, carries the
crs \code{sf::st_crs(4326)}, \code{"precision"} 0, \code{"n_empty"} (the rows without a
geometry) and \code{"bbox"}: per axis the smallest and largest coordinate that is not
\code{NaN}, \code{NA} for an axis without one. The sf package must be installed for data
with geometry or location columns.
}

\subsection{Time zones}{
Each call evaluates \code{Sys.timezone()} once, in the global environment, and looks the
answer up in the time zone database built into the package (canonical names and links such
as \code{"US/Eastern"}, exact and case-sensitive). An answer that is not one such name
(\code{NA}, \code{""}, \code{"utc"}, a vector of two names, an error) silently gives UTC.
That zone reads the \code{"floating_timestamp"} columns, which are then shown in the
session's current zone; \code{"fixed_timestamp"} columns need no zone and are shown in UTC.
Set \code{TZ} (\code{Sys.setenv(TZ = "America/Chicago")}) to read floating times of another
place.
}

\subsection{Errors}{
An argument that does not convert gives an R error naming the fault (\code{"Expected List
got Raw"}, \code{"Must not be NA."}, \code{"Expected non zero length"}, \code{"Expected
Scalar, got Strings"}, \code{"Expected Strings got Doubles"}). Any other failure (a header or
page that is not the expected JSON, an unknown data-type name, header arrays of different
lengths, a malformed polygon nesting, sf missing) gives the error \code{"User function
panicked: parse_data_json"}; its reason is written to standard error and kept in the
condition, of class \code{c("veltadex_error", "error", "condition")}, as the field
\code{reason}. No partial result is returned.
}
}
\value{A named list of columns in header order, without class or row names. Every column
has one element per row of all pages, in page order.}
\seealso{\code{\link{parse_data_frame}}, \code{\link{is_empty_raw_json}}}
\examples{
# Numbers come as JSON strings; the JSON number 7 and the text "x" give NA.
pages <- list(charToRaw('[{"id":"7","when":"2024-01-15T10:30:00.000Z","n":7},{"id":"x"}]'))
parse_data_json(pages, '["id","when","n"]', '["number","fixed_timestamp","number"]',
                "https://data.example.org/api/views/abcd-1234")

# The bundled example: two pages of a small service-request dataset.
folder <- system.file("extdata", "service-requests", package = "veltadex")
pages <- lapply(file.path(folder, c("page-1.json", "page-2.json")),
                function(f) readBin(f, "raw", file.size(f)))
cols <- parse_data_json(pages,
                        '["request_id","cost_estimate","reported_at","info_url","photo"]',
                        '["text","number","fixed_timestamp","url","photo"]',
                        "https://data.example.org/api/views/svc3-req9")
str(cols)

# One thread: nothing is started.
old <- options(veltadex.threads = 1)
cols <- parse_data_json(pages, '["request_id"]', '["text"]', "")
options(old)

# Every string made during the call.
old <- options(veltadex.lazy_strings = FALSE)
cols <- parse_data_json(pages, '["request_id"]', '["text"]', "")
options(old)

# Why a call failed.
e <- tryCatch(parse_data_json(list(charToRaw("[{")), '["a"]', '["text"]', ""),
              veltadex_error = function(e) e)
e$reason
}
