"""Reads the text span exporter's output back into dictionaries."""

import re

TOP_LEVEL_KEYS = (
    "name|trace_id|span_id|parent_span_id|start|duration_ns|status|description|attributes"
    "|events|scope|resource"
)


def parse_spans(text):
    """One dict per exported span, in export order; attribute and resource values stay text."""
    spans = []
    for block in re.findall(r"^\{\n(.*?)^\}\n", text, re.S | re.M):
        span, section = {"attributes": {}, "resource": {}, "events": []}, None
        for line in block.splitlines():
            top = re.match(rf"^  ({TOP_LEVEL_KEYS})\s*:\s?(.*)$", line)
            if top:
                key, value = top.groups()
                section = key
                if key not in ("attributes", "resource", "events"):
                    span[key] = value
            elif section in ("attributes", "resource") and line.startswith("    "):
                key, _, value = line.strip().partition(": ")
                span[section][key] = value
            elif section == "events" and line.strip().startswith("name"):
                span["events"].append(line.split(":", 1)[1].strip())
            elif section == "description":
                span["description"] += "\n" + line
        spans.append(span)
    return spans
