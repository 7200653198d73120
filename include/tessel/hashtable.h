// Chained hash table from NUL-terminated text keys to caller-owned pointers.
#pragma once

#include <cstddef>
#include <cstdint>

struct ht_slot {
	char *key;
	void *value;
};

struct ht_bucket {
	int32_t nr_slots;
	struct ht_slot *slots;
};

struct hash_table {
	size_t nr_buckets;
	struct ht_bucket **buckets;
};

struct hash_table *ht_create(size_t nr_buckets);
void *ht_get(struct hash_table *ht, const char *key);
// The slot for the key, created with a null value when absent. Valid only
// until the next ht_put into the same table.
struct ht_slot *ht_put(struct hash_table *ht, const char *key);
// A new slot for a key the caller knows is absent (no comparison with the
// keys already there), placed as ht_put would place it.
struct ht_slot *ht_put_new(struct hash_table *ht, const char *key);
void ht_foreach_value(struct hash_table *ht, void (*fn)(void *value));
void ht_free(struct hash_table *ht);
