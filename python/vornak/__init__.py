"""Client library of the instrument-control suite."""
