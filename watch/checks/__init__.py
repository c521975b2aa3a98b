# The checks that read a run the narrate check kept (watch/check_run.py runs
# one): kept_run.py reads the run, once, and holds what the checks share;
# narration.py, readme.py, page.py and wine.py hold the checks themselves, one
# function each, named as the check is.
