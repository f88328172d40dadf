#pragma once

namespace velquor {

// Blocks of a megabyte or more (document texts, save buffers, the event log's text) are
// mapped on their own and given back to the system when freed. Without this the C
// library raises that threshold after the first such block is freed, and later ones stay
// in the heap, resident for the rest of the program. Called once at start-up.
void use_heap_policy();

// Gives back the heap's free pages, for after a burst of short-lived allocations.
void release_free_heap();

} // namespace velquor
