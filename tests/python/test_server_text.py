"""Text from a server that is not UTF-8 reaches Python as str with U+FFFD for each ill-formed
part, the way Python's own "replace" decoding gives it, wherever it arrives: values, listings,
help texts and streamed values."""

import json

from tests.emulator import wire

ORDER = "/dev1234/demods/0/order"
TEXT_NODE = "/dev1234/features/devtype"
# A stray byte, a truncated sequence, an overlong form, a surrogate and a value past U+10FFFF
# between well-formed text, and a sequence cut off at the end.
ILL_FORMED = b"caf\xe9 \xe2\x82 \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xe2\x82\xac\xf0\x9f\x8e\xb5 \xf0\x9f\x8e"


def replaced(raw):
    return raw.decode("utf-8", "replace")


def test_node_texts_arrive_with_replacement_characters(daq, emulator):
    emulator.control("set_node", path=TEXT_NODE, value_type=wire.BYTE_ARRAY, value={"hex": ILL_FORMED.hex()})
    assert daq.getString(TEXT_NODE) == replaced(ILL_FORMED)
    assert daq.getStringUnicode(TEXT_NODE) == replaced(ILL_FORMED)
    assert daq.getByte(TEXT_NODE) == replaced(ILL_FORMED)


def test_listings_arrive_with_replacement_characters(daq, emulator):
    listing = json.dumps({ORDER: {"Node": ORDER, "Description": "DESCRIPTION", "Properties": "Read",
                                  "Type": "Integer (64 bit)", "Unit": "None"}}).encode()
    raw = listing.replace(b"DESCRIPTION", ILL_FORMED)
    emulator.control("listing_json", hex=raw.hex())
    assert daq.listNodesJSON(ORDER) == replaced(raw)

    emulator.control("listing", hex=(b"/dev1234/demods/0/\xffrder\n" + b"/dev1234/demods/0/rate").hex())
    assert daq.listNodes("/dev1234/demods/0") == ["/dev1234/demods/0/\ufffdrder", "/dev1234/demods/0/rate"]


def test_help_shows_a_description_that_is_not_utf8_with_replacement_characters(daq, emulator, capsys):
    listing = json.dumps({ORDER: {"Node": ORDER, "Description": "DESCRIPTION", "Properties": "Read",
                                  "Type": "Integer (64 bit)", "Unit": "None"}}).encode()
    emulator.control("listing_json", hex=listing.replace(b"DESCRIPTION", ILL_FORMED).hex())
    assert daq.help(ORDER) is None
    # The library's own repair agrees with the interpreter's decoder.
    assert f"\n{ORDER}\n{replaced(ILL_FORMED)}\nProperties: Read\n" in capsys.readouterr().out


def test_streamed_texts_arrive_with_replacement_characters(daq, emulator):
    path = "/dev1234/system/name"
    emulator.control("set_node", path=path, value_type=wire.BYTE_ARRAY_TS, value={"hex": ILL_FORMED.hex()})
    daq.subscribe(path)
    emulator.control("stream", path=path, count=2)
    polled = daq.poll(0.3, 500, 0, True)
    assert [str(text) for text in polled[path]["value"]] == [replaced(ILL_FORMED)] * 2
