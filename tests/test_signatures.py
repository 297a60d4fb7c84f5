"""The text signature and documentation string of every public function, from one table."""

import pytest

import velmora
from signatures import SIGNATURES


@pytest.mark.parametrize("name", sorted(SIGNATURES))
def test_signature_and_documentation(name):
    fn = getattr(velmora, name)
    signature, doc = SIGNATURES[name]
    assert fn.__text_signature__ == signature
    assert fn.__doc__ == doc


def test_every_public_function_has_a_row():
    assert [name for name in velmora.__all__ if name not in SIGNATURES] == []
