/* Nothing but the version resource matters. */
int versioned_fixture_marker = 1;
