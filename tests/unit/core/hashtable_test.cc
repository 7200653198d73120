// The string-keyed hash table of the model's name indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tessel/hashtable.h"

namespace {

std::vector<std::string> seen;

void collect(void *value)
{
	seen.push_back(value ? static_cast<const char *>(value) : "(null)");
}

} // namespace

TEST(hashtable, put_returns_one_slot_per_key)
{
	struct hash_table *ht = ht_create(16);
	struct ht_slot *a = ht_put(ht, "name");
	EXPECT_STREQ(a->key, "name");
	EXPECT_EQ(a->value, nullptr);
	static char value[] = "v";
	a->value = value;
	struct ht_slot *again = ht_put(ht, "name");
	EXPECT_EQ(again->value, value);
	EXPECT_EQ(ht_get(ht, "name"), value);
	// The key is the table's own copy.
	char key[] = "temp";
	ht_put(ht, key)->value = value;
	strcpy(key, "gone");
	EXPECT_EQ(ht_get(ht, "temp"), value);
	EXPECT_EQ(ht_get(ht, "gone"), nullptr);
	ht_free(ht);
}

TEST(hashtable, a_key_without_a_value_reads_as_absent)
{
	struct hash_table *ht = ht_create(1024);
	ht_put(ht, "declared");
	EXPECT_EQ(ht_get(ht, "declared"), nullptr);
	EXPECT_EQ(ht_get(ht, "never"), nullptr);
	EXPECT_EQ(ht_get(ht, ""), nullptr);
	ht_free(ht);
}

TEST(hashtable, foreach_walks_buckets_in_order_and_slots_by_insertion)
{
	// With 1024 buckets the djb2 hash puts "a" in bucket 518, "main" in
	// 874, and "cwz", "fn" and "byy" together in 985.
	struct hash_table *ht = ht_create(1024);
	static char a[] = "a", main_[] = "main", cwz[] = "cwz", fn[] = "fn", byy[] = "byy";
	for (char *key : { cwz, main_, fn, a, byy })
		ht_put(ht, key)->value = key;
	ht_put(ht, "unset");
	for (const char *key : { "a", "main", "cwz", "fn", "byy" })
		EXPECT_STREQ(static_cast<const char *>(ht_get(ht, key)), key);
	seen.clear();
	ht_foreach_value(ht, collect);
	std::vector<std::string> want = { "a", "main", "cwz", "fn", "byy" };
	// "unset" has a null value; it is visited too.
	ASSERT_EQ(seen.size(), 6u);
	seen.erase(std::find(seen.begin(), seen.end(), "(null)"));
	EXPECT_EQ(seen, want);
	ht_free(ht);
}

TEST(hashtable, keys_compare_as_exact_bytes)
{
	struct hash_table *ht = ht_create(1);
	static char lower[] = "x", upper[] = "X", high[] = "\xe3\x81\x82";
	ht_put(ht, "x")->value = lower;
	ht_put(ht, "X")->value = upper;
	ht_put(ht, "\xe3\x81\x82")->value = high;
	EXPECT_EQ(ht_get(ht, "x"), lower);
	EXPECT_EQ(ht_get(ht, "X"), upper);
	EXPECT_EQ(ht_get(ht, "\xe3\x81\x82"), high);
	EXPECT_EQ(ht_get(ht, "x "), nullptr);
	ht_free(ht);
}
