\name{is_empty_raw_json}
\alias{is_empty_raw_json}
\title{Is a JSON document empty?}
\description{
Tells whether one downloaded JSON document is \code{null}, an empty array or an empty
object (blanks around them allowed). A document that cannot be read is not empty.
}
\usage{
is_empty_raw_json(raw_json)
}
\arguments{
\item{raw_json}{a raw vector holding the document.}
}
\value{\code{TRUE} or \code{FALSE}, never \code{NA}.}
\section{Errors}{
Anything but a raw vector gives the error \code{"User function panicked:
is_empty_raw_json"}, a condition of class \code{c("veltadex_error", "error", "condition")}
whose field \code{reason} says why; the reason is also written to standard error.
}
\seealso{\code{\link{parse_data_json}}}
\examples{
is_empty_raw_json(charToRaw("[]"))
is_empty_raw_json(charToRaw(" { } "))
is_empty_raw_json(charToRaw('[{"a":1}]'))
}
