#!/usr/bin/env python3
"""Validates JSON files against a JSON Schema (draft 2020-12), the schema itself first.

    validate_json.py SCHEMA FILE...

Exit status: 0 all valid, 1 some file invalid (each error printed with its place), 2 the
schema itself is not a valid schema or a file cannot be read."""
import json
import sys

import jsonschema


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        with open(argv[1], encoding="utf-8") as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
    except (OSError, ValueError, jsonschema.exceptions.SchemaError) as e:
        print(f"{argv[1]}: {e}", file=sys.stderr)
        return 2
    validator = jsonschema.Draft202012Validator(schema)
    status = 0
    for path in argv[2:]:
        try:
            with open(path, encoding="utf-8") as f:
                instance = json.load(f)
        except (OSError, ValueError) as e:
            print(f"{path}: {e}", file=sys.stderr)
            return 2
        errors = validator.iter_errors(instance)
        for error in sorted(errors, key=lambda e: [str(p) for p in e.absolute_path]):
            place = "/".join(str(p) for p in error.absolute_path) or "(top)"
            print(f"{path}: {place}: {error.message}", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
