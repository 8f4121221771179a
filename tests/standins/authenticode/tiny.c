/* The small program that the signing fixtures sign. The marker is the byte
   range the tampered copies change after signing. */
static const volatile char marker[] = "tv-signing-fixture-marker";
int main(void) { return marker[0] == 't' ? 7 : 8; }
