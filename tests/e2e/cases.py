"""The one table of end-to-end cases, for both targets: each tool's cases
live in cases_<tool>.py, the device map's own in cases_map.py; every Case
says its arguments, standard input, device images and files, and the whole
expected outcome (see e2elib.Case)."""

import cases_bootpull
import cases_command_line
import cases_faults
import cases_frame
import cases_guarded_writes
import cases_judgement
import cases_kelmo
import cases_map
import cases_options
import cases_parts
import cases_records
import cases_repairs
import cases_saves_results
import cases_secpull
import cases_sets
import cases_views


def all_cases():
    return (cases_frame.CASES + cases_secpull.CASES + cases_bootpull.CASES + cases_kelmo.CASES
            + cases_map.CASES + cases_parts.CASES + cases_options.CASES + cases_records.CASES
            + cases_views.CASES + cases_faults.CASES + cases_command_line.CASES
            + cases_saves_results.CASES + cases_guarded_writes.CASES + cases_judgement.CASES
            + cases_repairs.CASES + cases_sets.CASES)

