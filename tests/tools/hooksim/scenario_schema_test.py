#!/usr/bin/env python3
"""Validates every shipped scenario, and the one hooksim --example prints, against the scenario
format's schema in docs/scenario.schema.json, and checks that the schema refuses what hooksim
refuses of a file's shape (an unknown field, two data forms, a step of two kinds, per-boot
fields beside "boots"), so that an editor's checks and hooksim's agree."""
import json
import pathlib
import subprocess
import sys

import jsonschema

REFUSED = [
    {"bootmode": 5},
    {"steps": [{"hook": "0x10022", "callback": 5, "phase": 1}]},
    {"steps": [{"hook": "0x10022"}]},
    {"variables": [{"name": "X", "hex": "00", "u8": [1]}]},
    {"variables": [{"name": "A\u0000B"}]},
    {"boots": [{}], "steps": []},
    {"boots": [{"name": "a boot has no name"}]},
    {"hobs": [{"raw": "00", "guid": "gPlatformFlagsHobGuid"}]},
    {"devices": [{"path": "PciRoot(0x0)", "present": 1}]},
    {"capsule": {"file": "a.cap", "build": {}}},
]


def main() -> int:
    hooksim, schema_path, scenarios = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    schema = json.loads(schema_path.read_text())
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    example = subprocess.run([hooksim, "--example"], capture_output=True, text=True, check=True).stdout
    documents = [(p.name, json.loads(p.read_text())) for p in sorted(scenarios.glob("*.json"))]
    documents.append(("hooksim --example", json.loads(example)))
    failed = 0
    for name, document in documents:
        errors = sorted(validator.iter_errors(document), key=lambda e: list(e.path))
        for error in errors[:5]:
            print(f"FAIL {name}: {'/'.join(map(str, error.path))}: {error.message[:300]}")
        failed += 1 if errors else 0
    for document in REFUSED:
        if validator.is_valid(document):
            print(f"FAIL the schema accepts {json.dumps(document)}, which hooksim refuses")
            failed += 1
    print(f"{len(documents) + len(REFUSED) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
