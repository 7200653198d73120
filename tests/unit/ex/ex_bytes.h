// Test support: builds EX payloads word by word and wraps them as EX files.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <zlib.h>

#include "tessel/ex.h"

// Little-endian payload builder.
struct ex_bytes {
	std::string b;

	ex_bytes &i32(int64_t v)
	{
		uint32_t u = static_cast<uint32_t>(v);
		for (int i = 0; i < 4; i++)
			b.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
		return *this;
	}
	ex_bytes &f32(float f)
	{
		uint32_t u;
		memcpy(&u, &f, 4);
		return i32(u);
	}
	// A string as writers store it: length rounded up to 4, NUL padding.
	ex_bytes &str(const std::string &s)
	{
		size_t padded = (s.size() + 3) & ~size_t(3);
		i32(static_cast<int64_t>(padded));
		b += s;
		b.append(padded - s.size(), '\0');
		return *this;
	}
	// A length word and exactly these bytes.
	ex_bytes &raw_str(const std::string &s)
	{
		i32(static_cast<int64_t>(s.size()));
		b += s;
		return *this;
	}
	ex_bytes &bytes(const ex_bytes &o)
	{
		b += o.b;
		return *this;
	}
	size_t size() const { return b.size(); }
};

// A block: type, size of what follows, name, value bytes.
inline ex_bytes ex_block_bytes(int type, const std::string &name, const ex_bytes &value)
{
	ex_bytes inner;
	inner.str(name).bytes(value);
	ex_bytes out;
	out.i32(type).i32(static_cast<int64_t>(inner.size())).bytes(inner);
	return out;
}

// The header, then the payload compressed and scrambled.
inline std::string ex_file_bytes(const std::string &payload, uint32_t nr_blocks)
{
	uLongf len = compressBound(payload.size());
	std::string z(len, '\0');
	compress2(reinterpret_cast<Bytef *>(z.data()), &len,
		reinterpret_cast<const Bytef *>(payload.data()), payload.size(), 1);
	z.resize(len);
	ex_encode(reinterpret_cast<uint8_t *>(z.data()), z.size());
	ex_bytes h;
	h.b = "HEAD";
	h.i32(12);
	h.b += "EXTF";
	h.i32(1).i32(nr_blocks);
	h.b += "DATA";
	h.i32(static_cast<int64_t>(z.size())).i32(static_cast<int64_t>(payload.size()));
	return h.b + z;
}

inline struct ex *ex_read_string(const std::string &file)
{
	return ex_read_mem(reinterpret_cast<const uint8_t *>(file.data()), file.size());
}
