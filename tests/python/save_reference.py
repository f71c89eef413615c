"""Reference descriptions of the HDF5 and MAT files that the fixture program writes for a set of
named trees: what h5py and scipy.io.loadmat read from them (objects, types, shapes, layouts,
attributes, variable and field order, a digest of the values) and, for MAT files, which hold no
time stamp, a digest of the bytes. A change of the writers that changes what a reader sees shows
up as a difference from the stored description.

    python3 -m tests.python.save_reference [hdf5|mat]   # stores the current writers' descriptions
"""

import hashlib
import sys
import tempfile
from pathlib import Path

import numpy as np

from tests.python.save_fixture import save

REFERENCE = Path(__file__).resolve().parents[1] / "fixtures" / "save_reference"

# (name, fixture format, tree, options): representative saves of both writers.
HDF5_SAVES = [
    ("daq", "hdf5", "hdf5-daq", {"device": "KT5LI"}),
    ("groups", "hdf5", "hdf5-groups", {}),
    ("types", "hdf5", "hdf5-types", {}),
    ("empty", "hdf5", "hdf5-empty", {}),
    ("all-types", "hdf5", "all-types", {}),
    ("chunked", "hdf5", "chunked", {}),
    ("streamed", "hdf5", "loop:1000", {"saves": 3}),
    ("nodes", "hdf5", "nodes:40", {}),
    ("one-file-per-group", "hdf5", "hdf5-groups", {"structure": 1, "group_offset": 4}),
]
MAT_SAVES = [
    ("demods", "mat", "mat-demods", {}),
    ("cases", "mat", "mat-cases", {}),
    ("all-types", "mat", "all-types", {}),
    ("chunked", "mat", "chunked", {}),
    ("samples", "mat", "loop:1000", {}),
    ("nodes", "mat", "nodes:40", {}),
    ("collide", "mat", "collide", {}),
    ("text", "mat", "text", {}),
]


def digest(data):
    return hashlib.sha256(data).hexdigest()[:16]


def value_digest(array):
    """A digest of an array's values that does not depend on how a reader laid them out."""
    array = np.asarray(array)
    if array.dtype.kind == "O" or array.dtype.fields is not None and any(
            f[0].kind == "O" for f in array.dtype.fields.values()):
        return digest(repr(array.tolist()).encode())
    return digest(np.ascontiguousarray(array).tobytes())


def describe_attribute(name, value):
    # The date of the save and the product's version change from build to build.
    if name == "file creation date":
        return f"{name}=<{len(value)} characters>"
    if name in ("Kestro Release", "Kestro Version"):
        return f"{name}=<{value.count('.') + 1} numbers>"
    if isinstance(value, np.generic):
        value = value.item()
    if isinstance(value, np.ndarray):
        return f"{name}={value.dtype.str}{list(value.shape)}:{value.tolist()!r}"
    return f"{name}={type(value).__name__}:{value!r}"


def describe_type(dtype):
    import h5py

    if dtype.fields is None:
        text = h5py.check_string_dtype(dtype)
        return f"string:{text.encoding}:{text.length}" if text else dtype.str
    members = ", ".join(f"{name}@{offset}:{describe_type(member)}"
                        for name, (member, offset, *_) in dtype.fields.items())
    return f"compound{dtype.itemsize}({members})"


def describe_hdf5(path):
    import h5py

    lines = []

    def attributes(obj):
        return "; ".join(describe_attribute(k, obj.attrs[k]) for k in sorted(obj.attrs))

    with h5py.File(path, "r") as f:
        lines.append(f"/ {attributes(f)}")

        def visit(name, obj):
            if isinstance(obj, h5py.Group):
                lines.append(f"G /{name} {attributes(obj)}")
                return
            layout = obj.id.get_create_plist().get_layout()
            lines.append(f"D /{name} {describe_type(obj.dtype)} "
                         f"shape={obj.shape} max={obj.maxshape} chunks={obj.chunks} layout={layout} "
                         f"filters={obj.compression},{obj.shuffle} values={value_digest(obj[()])} {attributes(obj)}")

        f.visititems(visit)
    return lines


def describe_mat_value(value, indent):
    """loadmat's view of one value: structs with their field order, then every leaf's type,
    shape and values."""
    if isinstance(value, np.ndarray) and value.dtype.names:
        lines = [f"{indent}struct{list(value.shape)} {list(value.dtype.names)}"]
        for index in np.ndindex(value.shape):
            for name in value.dtype.names:
                lines.append(f"{indent} {list(index)}.{name}:")
                lines += describe_mat_value(value[index][name], indent + "  ")
        return lines
    if isinstance(value, np.ndarray) and value.dtype.kind == "O":
        lines = [f"{indent}cell{list(value.shape)}"]
        for index in np.ndindex(value.shape):
            lines += describe_mat_value(value[index], indent + " ")
        return lines
    value = np.asarray(value)
    return [f"{indent}{value.dtype.str}{list(value.shape)} {value_digest(value)}"]


def describe_mat(path):
    import scipy.io

    data = path.read_bytes()
    lines = [f"bytes={len(data)} sha256={digest(data)}"]
    variables = scipy.io.loadmat(path, mat_dtype=False, squeeze_me=False, struct_as_record=True)
    names = [n for n in variables if not n.startswith("__")]
    lines.append(f"variables {names}")
    for name in names:
        lines.append(f"{name}:")
        lines += describe_mat_value(variables[name], " ")
    return lines


def describe_save(name, fmt, tree, options, folder):
    target = Path(folder) / name
    save(fmt, tree, target, **options)
    lines = [f"== {fmt} {name}"]
    for path in sorted(target.rglob("*.h5" if fmt == "hdf5" else "*.mat")):
        lines.append(f"-- {path.relative_to(target)}")
        lines += describe_hdf5(path) if fmt == "hdf5" else describe_mat(path)
    return lines


def describe_all(saves):
    with tempfile.TemporaryDirectory() as folder:
        return [line for entry in saves for line in describe_save(*entry, folder)]


def stored(fmt, name):
    """The stored description of one save."""
    lines = (REFERENCE / f"{fmt}.txt").read_text().splitlines()
    start = lines.index(f"== {fmt} {name}")
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("== ")), len(lines))
    return lines[start:end]


def main():
    which = sys.argv[1] if len(sys.argv) > 1 else "both"
    REFERENCE.mkdir(parents=True, exist_ok=True)
    for fmt, saves in (("hdf5", HDF5_SAVES), ("mat", MAT_SAVES)):
        if which in (fmt, "both"):
            (REFERENCE / f"{fmt}.txt").write_text("\n".join(describe_all(saves)) + "\n")
            print(f"wrote {REFERENCE / f'{fmt}.txt'}")


if __name__ == "__main__":
    main()
