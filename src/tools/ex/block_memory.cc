// Block memory: chunks carved front to back by the parser and given back,
// oldest first, by the receiver of its blocks.
#include "block_memory.h"

#include <cstdint>
#include <mutex>

#include "tessel/pages.h"
#include "tessel/string.h"

struct ast_mem_state ast_mem;

namespace {

// Most chunks are one huge page, aligned, and used again once given back;
// a record larger than that gets a chunk of its own, freed when given back.
// A chunk given back has its pages given back too (pages_release): the
// next write to it faults in a fresh zeroed huge page on the parser's own
// core, which costs less than taking back, line by line, memory that the
// writer's thread has just read on another core.
constexpr size_t CHUNK_SIZE = size_t(2) << 20;

struct chunk {
	struct chunk *next;
	size_t size;
	char *data;
	void *block; // the allocation holding data
};

// The chunks in use, oldest first (the parser's current one last), and
// those given back, ready for use again. The parser adds at the tail, the
// receiver gives back from the head.
std::mutex lock;
chunk *head;
chunk *tail;
chunk *spare;
// The parse goes on: chunks given back are kept for it.
bool parsing;

chunk *new_chunk(size_t n)
{
	chunk *c = static_cast<chunk *>(xmalloc(sizeof(chunk)));
	if (n <= CHUNK_SIZE) {
		// Room to align a whole huge page; the unused part is never touched.
		c->block = xmalloc(2 * CHUNK_SIZE);
		uintptr_t at = (reinterpret_cast<uintptr_t>(c->block) + CHUNK_SIZE - 1) & ~uintptr_t(CHUNK_SIZE - 1);
		c->data = reinterpret_cast<char *>(at);
		c->size = CHUNK_SIZE;
		pages_advise_huge(c->data, CHUNK_SIZE);
	} else {
		c->block = xmalloc(n);
		c->data = static_cast<char *>(c->block);
		c->size = n;
	}
	return c;
}

void free_chunk(chunk *c)
{
	free(c->block);
	free(c);
}

void free_list(chunk *c)
{
	while (c) {
		chunk *next = c->next;
		free_chunk(c);
		c = next;
	}
}

} // namespace

void *ast_mem_refill(size_t n)
{
	chunk *c = nullptr;
	{
		std::lock_guard<std::mutex> hold(lock);
		if (n <= CHUNK_SIZE && spare) {
			c = spare;
			spare = c->next;
		}
	}
	if (!c)
		c = new_chunk(n);
	c->next = nullptr;
	{
		std::lock_guard<std::mutex> hold(lock);
		if (tail)
			tail->next = c;
		else
			head = c;
		tail = c;
	}
	ast_mem.next = c->data + n;
	ast_mem.end = c->data + c->size;
	return c->data;
}

void *ast_realloc(void *p, size_t old, size_t n)
{
	if (!ast_mem.blocks)
		return xrealloc(p, n);
	char *at = static_cast<char *>(p);
	size_t rounded = (old + 7) & ~size_t(7);
	if (at && at + rounded == ast_mem.next) {
		size_t want = (n + 7) & ~size_t(7);
		if (want <= rounded || static_cast<size_t>(ast_mem.end - at) >= want) {
			ast_mem.next = at + want;
			return p;
		}
	}
	void *q = ast_alloc(n);
	if (old)
		memcpy(q, p, old < n ? old : n);
	return q;
}

struct string *ast_mem_string(const char *text, size_t len)
{
	return string_place(ast_alloc(string_alloc_size(len)), text, len, true);
}

void ast_mem_begin(bool blocks)
{
	std::lock_guard<std::mutex> hold(lock);
	free_list(head);
	free_list(spare);
	head = tail = spare = nullptr;
	parsing = true;
	ast_mem.next = ast_mem.end = nullptr;
	ast_mem.blocks = blocks;
}

void ast_mem_end(void)
{
	std::lock_guard<std::mutex> hold(lock);
	parsing = false;
	free_list(spare);
	spare = nullptr;
	ast_mem.next = ast_mem.end = nullptr;
	ast_mem.blocks = false;
}

void *ast_mem_mark(void)
{
	return tail;
}

void ast_mem_release(void *mark)
{
	chunk *given = nullptr;
	{
		std::lock_guard<std::mutex> hold(lock);
		// The chunk the mark names may still hold the next block's
		// records; the current chunk always does.
		while (head && head != mark && head != tail) {
			chunk *c = head;
			head = c->next;
			c->next = given;
			given = c;
		}
	}
	while (given) {
		chunk *c = given;
		given = c->next;
		if (c->size != CHUNK_SIZE) {
			free_chunk(c);
			continue;
		}
		pages_release(c->data, c->size);
		std::lock_guard<std::mutex> hold(lock);
		if (parsing) {
			c->next = spare;
			spare = c;
		} else {
			free_chunk(c);
		}
	}
}
