// Chained hash table: djb2 hash, power-of-two buckets, slots in insertion order.
#include "tessel/hashtable.h"

#include <cstdlib>
#include <cstring>

#include "tessel/system.h"

// Strings map to void pointers: the hash selects a bucket, which is created on its first
// insertion, and strcmp then searches its slots in turn. Keys are copied on insertion and freed
// with the table, while values are never freed here. The bucket count is fixed at creation and
// must be a power of two, because the hash is masked with the count minus one.
static uint32_t ht_hash(const char *key)
{
	uint32_t h = 5381;
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p; p++)
		h = h * 33 + *p;
	return h;
}

struct hash_table *ht_create(size_t nr_buckets)
{
	struct hash_table *ht = static_cast<struct hash_table *>(xmalloc(sizeof *ht));
	ht->nr_buckets = nr_buckets;
	ht->buckets = static_cast<struct ht_bucket **>(xcalloc(nr_buckets, sizeof(struct ht_bucket *)));
	return ht;
}

static struct ht_bucket *ht_bucket_for(struct hash_table *ht, const char *key)
{
	// With 8 buckets the mask is 7, so a hash of 5381 selects bucket 5.
	return ht->buckets[ht_hash(key) & (ht->nr_buckets - 1)];
}

void *ht_get(struct hash_table *ht, const char *key)
{
	struct ht_bucket *b = ht_bucket_for(ht, key);
	if (!b)
		return nullptr;
	for (struct ht_slot &s : array_span(b->slots, b->nr_slots)) {
		if (!strcmp(s.key, key))
			return s.value;
	}
	// A stored null value gives the same result as a missing key.
	return nullptr;
}

struct ht_slot *ht_put(struct hash_table *ht, const char *key)
{
	// A reference to the table's own entry, so that a bucket created below is stored in the table.
	struct ht_bucket *&b = ht->buckets[ht_hash(key) & (ht->nr_buckets - 1)];
	if (!b)
		b = static_cast<struct ht_bucket *>(xcalloc(1, sizeof *b));
	for (struct ht_slot &s : array_span(b->slots, b->nr_slots)) {
		if (!strcmp(s.key, key))
			return &s;
	}
	struct ht_slot &s = array_push(b->slots, b->nr_slots);
	s.key = xstrdup(key);
	s.value = nullptr;
	return &s;
}

struct ht_slot *ht_put_new(struct hash_table *ht, const char *key)
{
	// No search is made, so the caller must know that the key is absent. A duplicate would get a
	// second slot, and ht_get returns the first match.
	struct ht_bucket *&b = ht->buckets[ht_hash(key) & (ht->nr_buckets - 1)];
	if (!b)
		b = static_cast<struct ht_bucket *>(xcalloc(1, sizeof *b));
	struct ht_slot &s = array_push(b->slots, b->nr_slots);
	s.key = xstrdup(key);
	s.value = nullptr;
	return &s;
}

void ht_foreach_value(struct hash_table *ht, void (*fn)(void *value))
{
	for (size_t i = 0; i < ht->nr_buckets; i++) {
		struct ht_bucket *b = ht->buckets[i];
		if (!b)
			continue;
		for (struct ht_slot &s : array_span(b->slots, b->nr_slots))
			fn(s.value);
	}
}

void ht_free(struct hash_table *ht)
{
	for (size_t i = 0; i < ht->nr_buckets; i++) {
		struct ht_bucket *b = ht->buckets[i];
		if (!b)
			continue;
		for (struct ht_slot &s : array_span(b->slots, b->nr_slots))
			free(s.key);
		free(b->slots);
		free(b);
	}
	free(ht->buckets);
	free(ht);
}
