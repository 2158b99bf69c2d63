#!/usr/bin/python3
"""Checks JSON lines against a JSON Schema with the stock validator, python3-jsonschema.

Usage: validate_events.py SCHEMA < LINES
Reads one JSON value per line; exits 0 when every line is valid, else 1 with one line per
invalid line on standard output (its number, what failed, where). Exits 2 when the schema
itself is broken or a line is no JSON."""

import json
import pathlib
import sys

import jsonschema


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    # a schema may refer to the definitions of another one beside it
    base = pathlib.Path(sys.argv[1]).resolve().as_uri()
    resolver = jsonschema.RefResolver(base_uri=base, referrer=schema)
    validator = validator_class(schema, resolver=resolver, format_checker=validator_class.FORMAT_CHECKER)
    invalid = 0
    for number, line in enumerate(sys.stdin, start=1):
        if not line.strip():
            continue
        try:
            value = json.loads(line)
        except json.JSONDecodeError as error:
            print(f"line {number}: not JSON: {error}")
            return 2
        for error in validator.iter_errors(value):
            invalid += 1
            path = "/".join(str(part) for part in error.absolute_path)
            print(f"line {number}: {error.message} (at /{path})")
    return 1 if invalid else 0


if __name__ == "__main__":
    sys.exit(main())
