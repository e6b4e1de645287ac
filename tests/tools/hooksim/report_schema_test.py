#!/usr/bin/env python3
"""Validates hooksim --json for every shipped scenario (and the built-in boot) against the schema
in docs/hooksim-report.schema.json, checks that the report's exit status is the tool's, and that
the schema refuses register values given as decimal numbers."""
import json
import pathlib
import subprocess
import sys

import jsonschema


def main() -> int:
    hooksim, schema_path, scenarios = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    schema = json.loads(schema_path.read_text())
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    runs = [[]] + [[str(p)] for p in sorted(scenarios.glob("*.json"))]
    failed, reports = 0, []
    for args in runs:
        name = args[0] if args else "(built-in typical boot)"
        done = subprocess.run([hooksim, "--json", *args], capture_output=True, text=True, check=False)
        try:
            report = json.loads(done.stdout)
        except json.JSONDecodeError as error:
            print(f"FAIL {name}: not JSON ({error}); stderr: {done.stderr[:500]}")
            failed += 1
            continue
        reports.append(report)
        errors = sorted(validator.iter_errors(report), key=lambda e: list(e.path))
        for error in errors[:5]:
            print(f"FAIL {name}: {'/'.join(map(str, error.path))}: {error.message[:300]}")
        if report.get("exit_status") != done.returncode:
            print(f"FAIL {name}: exit status {done.returncode}, the report says {report.get('exit_status')}")
            errors.append(None)
        failed += 1 if errors else 0
    # The schema itself: a register value written as a decimal number is refused, for each kind
    # of register, wherever in an event it stands (the first one of each kind found is tried).
    unchecked = {"bus", "register", "pad", "command", "pm1_enable", "ec_register_1", "ecx", "offset"}
    for report in reports:
        for boot in report["boots"]:
            for event in boot["events"]:
                data = event["data"]
                for holder in [data] + [c for c in data.get("controllers", []) if isinstance(c, dict)]:
                    for key in sorted(unchecked):
                        if not isinstance(holder.get(key), str):
                            continue
                        unchecked.discard(key)
                        saved, holder[key] = holder[key], int(holder[key], 16)
                        if validator.is_valid(report):
                            print(f"FAIL the schema takes a decimal {key} ({holder[key]}) in {event['text']!r}")
                            failed += 1
                        holder[key] = saved
    if unchecked:
        print(f"FAIL no report holds {', '.join(sorted(unchecked))} to check the schema with")
        failed += 1
    print(f"{len(runs) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
