# Every error condition of the package is made here: its classes, then
# "veltadex_error", which every error of the package carries so that one
# handler catches them all, then R's "error" and "condition"; its message,
# the user's call and the fields that say more. The library's own failures
# come here too (native_failure()).
error_condition <- function(class, message, call, fields = list()) {
  structure(class = c(union(class, "veltadex_error"), "error", "condition"),
            c(list(message = message, call = call), fields))
}

arg_error <- function(message, call) {
  stop(error_condition("veltadex_argument_error", message, call))
}

# A failure of one of the library's routines, raised from the routine once
# its C++ frames are gone: `reason` is the failure's own message and `where`
# its page, column and row (1-based, NA where not known). The call shown is
# that of the R function that made the .Call, which has no frame of its own.
native_failure <- function(class, message, reason, where) {
  call <- if (sys.nframe() > 1L) sys.call(-1L)
  stop(error_condition(class, message, call,
                       list(reason = reason, page = where[[1L]], column = where[[2L]],
                            row = where[[3L]])))
}
