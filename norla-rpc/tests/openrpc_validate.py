#!/usr/bin/env python3
"""Checks OpenRPC documents against the OpenRPC meta-schema and method results against a document's own
result schemas, with a JSON Schema (draft-07) validator of the keywords those schemas use.

Meta-schemas in data/: openrpc-meta-schema.json is @open-rpc/meta-schema 1.14.9 (npm), and
json-schema-meta-schema.json, the JSON Schema it refers to as https://meta.json-schema.tools, is
@json-schema-tools/meta-schema 1.8.3 (npm).

  openrpc_validate.py self-test
  openrpc_validate.py document DOC.json...            each document against the meta-schema
  openrpc_validate.py results DOC.json RESULTS.json   RESULTS: [{"method": name, "result": value}, ...]
"""
import json
import math
import os
import re
import sys
import urllib.parse

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
OPENRPC_ID = "https://meta.open-rpc.org/"
JSON_SCHEMA_ID = "https://meta.json-schema.tools/"
# Where the node's documents point for the OpenRPC meta-schema; the local copy stands in for it, offline.
PUBLISHED_OPENRPC = "https://raw.githubusercontent.com/open-rpc/meta-schema/master/schema.json"

# RFC 3986 URI-reference: only these bytes, and "%" only before two hex digits.
URI_REF = re.compile(r"^(?:[A-Za-z0-9\-._~!$&'()*+,;=:@/?#\[\]]|%[0-9A-Fa-f]{2})*$")
URI = re.compile(r"^[A-Za-z][A-Za-z0-9+.\-]*:(?:[A-Za-z0-9\-._~!$&'()*+,;=:@/?#\[\]]|%[0-9A-Fa-f]{2})*$")


class Invalid(Exception):
    pass


def load(name):
    with open(os.path.join(DATA, name), encoding="utf-8") as f:
        return json.load(f)


class Validator:
    """Validates against `root`; "$ref"s are URI references resolved against the documents it knows by id."""

    def __init__(self, root, known=None):
        self.root = root
        self.known = {k.rstrip("/"): v for k, v in (known or {}).items()}

    def resolve(self, ref, base):
        if not URI_REF.match(ref):
            raise Invalid(f"$ref {ref!r} is no URI reference")
        where, _, fragment = ref.partition("#")
        doc = base if where == "" else self.known.get(where.rstrip("/"))
        if doc is None:
            raise Invalid(f"$ref {ref!r} names an unknown document")
        node = doc
        pointer = urllib.parse.unquote(fragment)
        if pointer:
            if not pointer.startswith("/"):
                raise Invalid(f"$ref {ref!r} holds no JSON pointer")
            for token in pointer[1:].split("/"):
                token = token.replace("~1", "/").replace("~0", "~")
                if isinstance(node, list) and token.isdigit() and int(token) < len(node):
                    node = node[int(token)]
                elif isinstance(node, dict) and token in node:
                    node = node[token]
                else:
                    raise Invalid(f"$ref {ref!r} points at nothing")
        return node, doc

    def check(self, value, schema=None, base=None, path="$"):
        if schema is None:
            schema, base = self.root, self.root
        if schema is True:
            return
        if schema is False:
            raise Invalid(f"{path}: no value is allowed")
        if not isinstance(schema, dict):
            raise Invalid(f"{path}: schema is {type(schema).__name__}")
        if "$ref" in schema:
            target, doc = self.resolve(schema["$ref"], base)
            self.check(value, target, doc, path)
            return  # draft-07: "$ref" overrides its siblings
        t = schema.get("type")
        if t is not None and not any(type_of(value, n) for n in (t if isinstance(t, list) else [t])):
            raise Invalid(f"{path}: {short(value)} is not of type {t}")
        if "enum" in schema and not any(same(value, e) for e in schema["enum"]):
            raise Invalid(f"{path}: {short(value)} is not one of {schema['enum']}")
        if "const" in schema and not same(value, schema["const"]):
            raise Invalid(f"{path}: {short(value)} is not {schema['const']!r}")
        if isinstance(value, str):
            if len(value) < schema.get("minLength", 0):
                raise Invalid(f"{path}: shorter than {schema['minLength']}")
            if "pattern" in schema and not re.search(schema["pattern"], value):
                raise Invalid(f"{path}: {value!r} does not match {schema['pattern']!r}")
            fmt = schema.get("format")
            if fmt == "uri-reference" and not URI_REF.match(value):
                raise Invalid(f"{path}: {value!r} is no URI reference")
            if fmt == "uri" and not URI.match(value):
                raise Invalid(f"{path}: {value!r} is no URI")
        if type_of(value, "number"):
            if "minimum" in schema and value < schema["minimum"]:
                raise Invalid(f"{path}: {value} is below {schema['minimum']}")
            if "maximum" in schema and value > schema["maximum"]:
                raise Invalid(f"{path}: {value} is above {schema['maximum']}")
            if "exclusiveMinimum" in schema and value <= schema["exclusiveMinimum"]:
                raise Invalid(f"{path}: {value} is not above {schema['exclusiveMinimum']}")
        if isinstance(value, list):
            if len(value) < schema.get("minItems", 0):
                raise Invalid(f"{path}: fewer than {schema['minItems']} items")
            if schema.get("uniqueItems"):
                for i in range(len(value)):
                    for j in range(i):
                        if same(value[i], value[j]):
                            raise Invalid(f"{path}: items {j} and {i} are equal")
            items = schema.get("items")
            if isinstance(items, list):
                for i, v in enumerate(value):
                    if i < len(items):
                        self.check(v, items[i], base, f"{path}[{i}]")
                    elif "additionalItems" in schema:
                        self.check(v, schema["additionalItems"], base, f"{path}[{i}]")
            elif items is not None:
                for i, v in enumerate(value):
                    self.check(v, items, base, f"{path}[{i}]")
        if isinstance(value, dict):
            for name in schema.get("required", []):
                if name not in value:
                    raise Invalid(f"{path}: required member {name!r} is missing")
            props = schema.get("properties", {})
            patterns = schema.get("patternProperties", {})
            for k, v in value.items():
                matched = False
                if k in props:
                    matched = True
                    self.check(v, props[k], base, f"{path}.{k}")
                for p, s in patterns.items():
                    if re.search(p, k):
                        matched = True
                        self.check(v, s, base, f"{path}.{k}")
                if not matched and "additionalProperties" in schema:
                    self.check(v, schema["additionalProperties"], base, f"{path}.{k}")
            if "propertyNames" in schema:
                for k in value:
                    self.check(k, schema["propertyNames"], base, f"{path} name {k!r}")
        for s in schema.get("allOf", []):
            self.check(value, s, base, path)
        if "anyOf" in schema and not any(self.accepts(value, s, base, path) for s in schema["anyOf"]):
            raise Invalid(f"{path}: {short(value)} matches none of anyOf")
        if "oneOf" in schema:
            errors = []
            matched = 0
            for s in schema["oneOf"]:
                try:
                    self.check(value, s, base, path)
                    matched += 1
                except Invalid as e:
                    errors.append(str(e))
            if matched != 1:
                raise Invalid(f"{path}: {short(value)} matches {matched} of oneOf" +
                              ("" if matched else " (" + "; ".join(errors) + ")"))
        if "not" in schema and self.accepts(value, schema["not"], base, path):
            raise Invalid(f"{path}: {short(value)} matches what 'not' forbids")

    def accepts(self, value, schema, base, path):
        try:
            self.check(value, schema, base, path)
            return True
        except Invalid:
            return False


def type_of(value, name):
    if name == "null":
        return value is None
    if name == "boolean":
        return isinstance(value, bool)
    if name == "object":
        return isinstance(value, dict)
    if name == "array":
        return isinstance(value, list)
    if name == "string":
        return isinstance(value, str)
    if isinstance(value, bool):
        return False
    if name == "integer":
        return isinstance(value, int) or (isinstance(value, float) and value.is_integer())
    if name == "number":
        return isinstance(value, (int, float)) and not (isinstance(value, float) and math.isnan(value))
    raise Invalid(f"unknown type {name!r}")


def same(a, b):
    if isinstance(a, bool) or isinstance(b, bool):
        return type(a) is type(b) and a == b
    return a == b


def short(value):
    text = json.dumps(value)
    return text if len(text) <= 80 else text[:77] + "..."


def meta_documents():
    meta = load("openrpc-meta-schema.json")
    return meta, {OPENRPC_ID: meta, PUBLISHED_OPENRPC: meta, JSON_SCHEMA_ID: load("json-schema-meta-schema.json")}


def meta_validator():
    return Validator(*meta_documents())


def check_document(doc):
    meta_validator().check(doc)
    # The meta-schema checks each "$ref" is a URI reference; that it resolves inside the document is ours.
    def refs(v):
        if isinstance(v, dict):
            for k, e in v.items():
                if k == "$ref" and isinstance(e, str):
                    yield e
                else:
                    yield from refs(e)
        elif isinstance(v, list):
            for e in v:
                yield from refs(e)
    own = Validator(doc)
    for r in refs(doc):
        if r.startswith("#"):
            own.resolve(r, doc)


def check_results(doc, results):
    methods = {m["name"]: m for m in doc["methods"]}
    v = Validator(doc, meta_documents()[1])
    failures = []
    for entry in results:
        m = methods.get(entry["method"])
        if m is None:
            failures.append(f"{entry['method']}: not in the document")
            continue
        try:
            v.check(entry["result"], m["result"]["schema"], doc, "result")
        except Invalid as e:
            failures.append(f"{entry['method']} {json.dumps(entry.get('params', []))}: {e}")
    if failures:
        raise Invalid("\n".join(failures))


def expect(ok, what, fn):
    try:
        fn()
        got = True
        why = ""
    except Invalid as e:
        got = False
        why = str(e)
    if got != ok:
        raise SystemExit(f"self-test: {what}: expected {'acceptance' if ok else 'rejection'}{': ' + why if why else ''}")


def self_test():
    def doc(ref):
        return {"openrpc": "1.3.2", "info": {"title": "t", "version": "1"},
                "methods": [{"name": "rpc.discover", "params": [],
                             "result": {"name": "r", "schema": {"$ref": ref}}}],
                "components": {"schemas": {"OpenRPC Schema": {"type": "object"}}}}
    expect(True, "escaped blank in a $ref", lambda: check_document(doc("#/components/schemas/OpenRPC%20Schema")))
    expect(False, "unescaped blank in a $ref", lambda: check_document(doc("#/components/schemas/OpenRPC Schema")))
    expect(False, "a $ref to no component", lambda: check_document(doc("#/components/schemas/Other")))
    missing = doc("#/components/schemas/OpenRPC%20Schema")
    del missing["info"]
    expect(False, "document without info", lambda: check_document(missing))
    extra = doc("#/components/schemas/OpenRPC%20Schema")
    extra["surplus"] = 1
    expect(False, "document with an unknown member", lambda: check_document(extra))
    wrong = doc("#/components/schemas/OpenRPC%20Schema")
    wrong["methods"][0]["params"] = {}
    expect(False, "params that are no list", lambda: check_document(wrong))

    # Results against declared schemas, one row per keyword.
    d = {"methods": [{"name": "m", "result": {"name": "r", "schema": {"$ref": "#/components/schemas/R"}}}],
         "components": {"schemas": {
             "R": {"type": "object", "required": ["a"], "additionalProperties": False,
                   "properties": {"a": {"type": "integer", "minimum": 0},
                                  "b": {"anyOf": [{"type": "string"}, {"type": "null"}]},
                                  "c": {"type": "array", "items": {"$ref": "#/components/schemas/C%7E0x"}},
                                  "e": {"enum": ["x", "y"]}}},
             "C~x": {"oneOf": [{"type": "boolean"}, {"const": 7}]}}}}
    rows = [
        (True, {"a": 1}),
        (True, {"a": 0, "b": None, "c": [True, 7], "e": "y"}),
        (False, {}),
        (False, {"a": -1}),
        (False, {"a": 1.5}),
        (False, {"a": True}),
        (False, {"a": 1, "b": 3}),
        (False, {"a": 1, "c": [8]}),
        (False, {"a": 1, "e": "z"}),
        (False, {"a": 1, "f": 0}),
        (False, []),
    ]
    for ok, value in rows:
        expect(ok, f"result {json.dumps(value)}", lambda value=value: check_results(d, [{"method": "m", "result": value}]))
    # A result described by the published meta-schema, as the node describes every result.
    published = {"methods": [{"name": "m", "result": {"name": "r", "schema": {"$ref": PUBLISHED_OPENRPC}}}]}
    document = doc("#/components/schemas/OpenRPC%20Schema")
    expect(True, "a document against the published meta-schema",
           lambda: check_results(published, [{"method": "m", "result": document}]))
    expect(False, "a count against the published meta-schema",
           lambda: check_results(published, [{"method": "m", "result": 42}]))
    print("self-test passed")


def main(argv):
    if argv[1:] == ["self-test"]:
        self_test()
        return 0
    if len(argv) >= 3 and argv[1] == "document":
        for path in argv[2:]:
            with open(path, encoding="utf-8") as f:
                try:
                    check_document(json.load(f))
                except Invalid as e:
                    print(f"{path}: rejected by the OpenRPC meta-schema: {e}")
                    return 1
            print(f"{path}: valid")
        return 0
    if len(argv) == 4 and argv[1] == "results":
        with open(argv[2], encoding="utf-8") as f:
            doc = json.load(f)
        with open(argv[3], encoding="utf-8") as f:
            results = json.load(f)
        try:
            check_results(doc, results)
        except Invalid as e:
            print(f"{argv[3]}: {e}")
            return 1
        print(f"{argv[3]}: {len(results)} results match their schemas")
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
