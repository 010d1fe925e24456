# The run's session zone is UTC whatever the machine's. Every call of the
# library asks Sys.timezone(); with TZ unset, R answers from the system,
# which on some machines runs timedatectl and warns in whichever test asks
# first. Tests about the zone itself set their own answer (with_session_zone,
# in_utc) or TZ.
withr::local_envvar(TZ = "UTC", .local_envir = testthat::teardown_env())
