#include "symbols/symbol_table.h"

#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/source_position.h"

namespace kelvar {
namespace {

// The symbol table's records are built from the predefined names of the bottom floor.
using Predefined = PredefinedName;
constexpr const PredefinedName* PREDEFINED = PREDEFINED_NAMES;
static_assert(PMT_CODE == MT_CODE && PMT_BIT == MT_BIT && PMT_DATA == MT_DATA &&
                  PMT_XDATA == MT_XDATA && PMT_IDATA == MT_IDATA,
              "the predefined names' memory types are the symbols' memory types");

constexpr int CHAINS = 256;
constexpr size_t POOL_BLOCK = 2048;
constexpr size_t RECORDS_PER_BLOCK = POOL_BLOCK / sizeof(Symbol) > 0 ? POOL_BLOCK / sizeof(Symbol)
                                                                     : 1;

struct SymbolTableState {
    std::array<Symbol, PREDEFINED_COUNT> predefined{};
    std::array<char[16], PREDEFINED_COUNT> predefined_names{};
    std::array<Symbol*, CHAINS> predefined_chains{};
    std::array<Symbol*, CHAINS> user_chains{};
    // Records and names are carved from blocks that live for the whole run.
    std::vector<std::unique_ptr<Symbol[]>> record_blocks;
    size_t records_left = 0;
    std::vector<std::unique_ptr<char[]>> name_blocks;
    size_t name_used = POOL_BLOCK;
    size_t name_block_size = POOL_BLOCK;
    std::vector<Symbol*> by_id;  // the work file's identities
    // The user records by their whole name, so that a lookup need not walk one of
    // the 256 chains, which only the last four characters of a name choose.
    std::vector<Symbol*> index_buckets = std::vector<Symbol*>(1024);
    size_t indexed = 0;
    uint16_t undefined_count = 0;
    bool mod51_names = true;
    bool linked = false;
};
SymbolTableState table;

template <typename T>
std::unique_ptr<T[]> allocate_block(size_t count) {
    try {
        return std::make_unique<T[]>(count);
    } catch (const std::bad_alloc&) {
        report_fatal(E_OUT_OF_MEMORY);
    }
}

void register_id(Symbol* symbol) {
    symbol->id = static_cast<uint32_t>(table.by_id.size());
    try {
        table.by_id.push_back(symbol);
    } catch (const std::bad_alloc&) {
        report_fatal(E_OUT_OF_MEMORY);
    }
}

// Whether a predefined record is a symbol (a register, vector or bit address)
// rather than a keyword. Taken from the table, not from the record, whose memory
// type a definition such as CY SET C may change.
bool is_predefined_symbol(const Symbol* record) {
    return PREDEFINED[record - table.predefined.data()].mem_type != 0;
}

// The upper-case key of the predefined names, without allocating: a longer name is
// cut to its first 127 characters, longer than any predefined one.
struct UpperKey {
    char text[128];
};

bool same_name(const Symbol* record, std::string_view name) {
    const char* p = record->name;
    for (char c : name) {
        if (*p != c) return false;
        ++p;
    }
    return *p == '\0';
}

Symbol* find_predefined(std::string_view key, uint8_t chain) {
    for (Symbol* r = table.predefined_chains[chain]; r; r = r->next) {
        if (!same_name(r, key)) continue;
        if (is_predefined_symbol(r) && !table.mod51_names) continue;
        return r;
    }
    return nullptr;
}

}  // namespace

uint8_t hash_name(std::string_view name) {
    uint32_t value = 0;
    for (char c : name)
        value =
            value * 4 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    return static_cast<uint8_t>(value & 0xFF);
}

void link_predefined_names() {
    if (table.linked) return;
    table.linked = true;
    for (int i = 0; i < PREDEFINED_COUNT; ++i) {
        const Predefined& p = PREDEFINED[i];
        Symbol& r = table.predefined[i];
        std::strncpy(table.predefined_names[i], p.name, sizeof table.predefined_names[i] - 1);
        r.name = table.predefined_names[i];
        r.value = p.value;
        r.first_line = 0;
        r.unassigned = 0;  // a predefined name has its value from the start
        if (p.mem_type == 0) {
            r.flags = static_cast<uint16_t>(p.token);
            r.segment = 0;
            r.kind = KIND_KEYWORD;
            r.mem_type = 0;
        } else {
            r.flags = 0;
            r.segment = 1;
            r.kind = KIND_ADDRESS;
            r.mem_type = p.mem_type;
        }
        const uint8_t chain = hash_name(p.name);
        r.next = table.predefined_chains[chain];
        table.predefined_chains[chain] = &r;
        register_id(&r);
    }
}

Symbol* new_symbol(int segment) {
    if (table.records_left == 0) {
        table.record_blocks.push_back(allocate_block<Symbol>(RECORDS_PER_BLOCK));
        table.records_left = RECORDS_PER_BLOCK;
    }
    Symbol* s = &table.record_blocks.back()[RECORDS_PER_BLOCK - table.records_left];
    --table.records_left;
    *s = Symbol{};
    s->segment = static_cast<int16_t>(segment <= 255 ? segment : 0);
    s->unassigned = 1;
    register_id(s);
    return s;
}

char* copy_name(std::string_view text) {
    const size_t need = text.size() + 1;
    if (table.name_used + need > table.name_block_size) {
        const size_t size = need > POOL_BLOCK ? need : POOL_BLOCK;
        table.name_blocks.push_back(allocate_block<char>(size));
        table.name_used = 0;
        table.name_block_size = size;
    }
    char* copy = table.name_blocks.back().get() + table.name_used;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    table.name_used += need;
    return copy;
}

namespace {

uint32_t whole_name_hash(std::string_view name) {
    uint32_t h = 2166136261u;
    for (char c : name)
        h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    return h;
}

void index_grow() {
    std::vector<Symbol*> buckets;
    try {
        buckets.assign(table.index_buckets.size() * 2, nullptr);
    } catch (const std::bad_alloc&) {
        report_fatal(E_OUT_OF_MEMORY);
    }
    const size_t mask = buckets.size() - 1;
    for (Symbol* head : table.index_buckets) {
        for (Symbol* r = head; r;) {
            Symbol* next = r->index_next;
            r->index_next = buckets[r->index_hash & mask];
            buckets[r->index_hash & mask] = r;
            r = next;
        }
    }
    table.index_buckets.swap(buckets);
}

void index_insert(Symbol* s, uint32_t hash) {
    if (table.indexed >= table.index_buckets.size()) index_grow();
    s->index_hash = hash;
    Symbol*& bucket = table.index_buckets[s->index_hash & (table.index_buckets.size() - 1)];
    s->index_next = bucket;
    bucket = s;
    ++table.indexed;
}

void index_remove(Symbol* s) {
    Symbol** link = &table.index_buckets[s->index_hash & (table.index_buckets.size() - 1)];
    for (; *link; link = &(*link)->index_next) {
        if (*link == s) {
            *link = s->index_next;
            --table.indexed;
            return;
        }
    }
}

}  // namespace

namespace {

// Both of a name's hashes: its chain and its index hash.
Symbol* create_hashed_symbol(std::string_view name, uint8_t chain, uint32_t hash) {
    Symbol* s = new_symbol(0);
    s->name = copy_name(name);
    s->next = table.user_chains[chain];
    table.user_chains[chain] = s;
    index_insert(s, hash);
    return s;
}

Symbol* find_hashed_symbol(std::string_view name, uint32_t h) {
    Symbol* found = nullptr;
    bool twice = false;
    for (Symbol* r = table.index_buckets[h & (table.index_buckets.size() - 1)]; r;
         r = r->index_next) {
        if (r->index_hash != h || !same_name(r, name)) continue;
        if (found) {
            twice = true;
            break;
        }
        found = r;
    }
    if (!twice) return found;
    // Two records of one name (a segment name made upper case, PDATA): the first in
    // its chain is the one meant.
    for (Symbol* r = table.user_chains[hash_name(name)]; r; r = r->next) {
        if (same_name(r, name)) return r;
    }
    return nullptr;
}

}  // namespace

Symbol* create_user_symbol(std::string_view name) {
    return create_hashed_symbol(name, hash_name(name), whole_name_hash(name));
}

Symbol* find_user_symbol(std::string_view name) {
    return find_hashed_symbol(name, whole_name_hash(name));
}

namespace {

// A symbol found by name: a register alias after a keyword on the line stands for
// its register, anything else is an IDENTIFIER.
NameMeaning symbol_meaning(Symbol* r, bool after_keyword) {
    if (r->kind == KIND_REGISTER_ALIAS && after_keyword && r->value < PREDEFINED_COUNT) {
        Symbol* reg = &table.predefined[r->value];
        return {reg, reg->flags, reg->value, static_cast<int16_t>(r->value)};
    }
    return {r, tok::IDENTIFIER, 0, -1};
}

}  // namespace

NameMeaning lookup_name(std::string_view name, bool folded, bool after_keyword,
                        std::string_view spelling) {
    // One walk over the name makes the key and both hashes: the chain of the key and
    // the index hash of the name as written.
    std::string_view key = name;
    UpperKey upper;
    uint32_t chain = 0;
    uint32_t hash = 2166136261u;
    const size_t kept = name.size() < sizeof upper.text - 1 ? name.size() : sizeof upper.text - 1;
    for (size_t i = 0; i < kept; ++i) {
        const char c = name[i];
        const char k = folded || c < 'a' || c > 'z' ? c : static_cast<char>(c - 'a' + 'A');
        upper.text[i] = k;
        chain =
            chain * 4 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(k)));
        hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    for (size_t i = kept; i < name.size(); ++i) {
        const char c = name[i];
        if (folded) {
            chain = chain * 4 +
                    static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
        }
        hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    if (!folded) {
        upper.text[kept] = '\0';
        key = std::string_view(upper.text, kept);
    }
    if (Symbol* r = find_predefined(key, static_cast<uint8_t>(chain & 0xFF))) {
        if (!is_predefined_symbol(r))
            return {nullptr, r->flags, r->value, static_cast<int16_t>(predefined_index(r))};
        return symbol_meaning(r, after_keyword);
    }
    if (Symbol* r = find_hashed_symbol(name, hash)) return symbol_meaning(r, after_keyword);
    // The chain of a record is that of its name: the key's unless the name was kept as written.
    Symbol* s = create_hashed_symbol(
        name, folded ? static_cast<uint8_t>(chain & 0xFF) : hash_name(name), hash);
    s->first_line = static_cast<int16_t>(current_line());
    if (!spelling.empty() && spelling != name) s->spelling = copy_name(spelling);
    add_undefined_count(1);
    return {s, tok::IDENTIFIER, 0, -1};
}

const char* written_name(const Symbol* symbol) {
    return symbol->spelling ? symbol->spelling : symbol->name;
}

Symbol* find_or_create_symbol(std::string_view name, bool folded) {
    return lookup_name(name, folded, false).record;
}

void rechain_user_symbol(Symbol* symbol, uint8_t old_chain) {
    index_remove(symbol);
    index_insert(symbol, whole_name_hash(symbol->name));
    const uint8_t chain = hash_name(symbol->name);
    if (chain == old_chain) return;
    for (Symbol** link = &table.user_chains[old_chain]; *link; link = &(*link)->next) {
        if (*link == symbol) {
            *link = symbol->next;
            break;
        }
    }
    symbol->next = table.user_chains[chain];
    table.user_chains[chain] = symbol;
}

Symbol* predefined_record(int index) {
    return index >= 0 && index < PREDEFINED_COUNT ? &table.predefined[index] : nullptr;
}

int predefined_index(const Symbol* record) {
    const Symbol* first = table.predefined.data();
    if (record < first || record >= first + PREDEFINED_COUNT) return -1;
    return static_cast<int>(record - first);
}

namespace {

constexpr int keyword_index(Token token, uint16_t value) {
    for (int i = 0; i < PREDEFINED_COUNT; ++i) {
        const Predefined& p = PREDEFINED[i];
        if (p.mem_type == 0 && p.token == token && p.value == value) return i;
    }
    return -1;
}

// The records of the register tokens, which the replay looks up for every one of
// them: R0 to R7 and AR0 to AR7 stand in the table in register order.
constexpr int REGISTER_A = keyword_index(tok::A, 0);
constexpr int REGISTER_R0 = keyword_index(tok::REG, 0x100);
constexpr int REGISTER_AR0 = keyword_index(tok::AREG, 0x100);
static_assert(keyword_index(tok::REG, 7) == REGISTER_R0 + 7, "R0 to R7 stand in order");
static_assert(keyword_index(tok::AREG, 7) == REGISTER_AR0 + 7, "AR0 to AR7 stand in order");

// The first keyword record of a token: for C, DPTR, AB and PC the only one as a rule.
constexpr int first_keyword_index(Token token) {
    for (int i = 0; i < PREDEFINED_COUNT; ++i) {
        const Predefined& p = PREDEFINED[i];
        if (p.mem_type == 0 && p.token == token) return i;
    }
    return -1;
}
constexpr int FIRST_KEYWORD[] = {first_keyword_index(tok::AB), first_keyword_index(tok::C),
                                 first_keyword_index(tok::PC), first_keyword_index(tok::DPTR)};
static_assert(tok::C == tok::AB + 1 && tok::PC == tok::AB + 2 && tok::DPTR == tok::AB + 3,
              "AB, C, PC and DPTR have consecutive codes");

// The lexical value of register n: R0 and R1 carry 0x100 as well.
constexpr uint16_t register_value(int n) {
    return static_cast<uint16_t>(n < 2 ? 0x100 | n : n);
}

}  // namespace

int find_keyword_record(Token token, uint16_t value) {
    if (token == tok::A && value == 0) return REGISTER_A;
    if (token == tok::REG || token == tok::AREG) {
        const int n = value & 0xFF;
        if (n < 8 && value == register_value(n))
            return (token == tok::REG ? REGISTER_R0 : REGISTER_AR0) + n;
    }
    if (token >= tok::AB && token <= tok::DPTR) {
        // The first record of the token is the one a search finds first when its value fits.
        const int first = FIRST_KEYWORD[token - tok::AB];
        if (first >= 0 && PREDEFINED[first].value == value) return first;
    }
    return keyword_index(token, value);
}

Symbol* symbol_from_id(uint32_t id) {
    return id < table.by_id.size() ? table.by_id[id] : nullptr;
}

Symbol* user_chain(int chain) {
    return table.user_chains[chain & 0xFF];
}

void check_symbols_defined() {
    for (const Symbol* head : table.user_chains) {
        for (const Symbol* s = head; s; s = s->next) {
            if (s->segment == 0 && s->flags == 0) internal_fault();
        }
    }
}

uint16_t undefined_count() {
    return table.undefined_count;
}

void add_undefined_count(int delta) {
    table.undefined_count = static_cast<uint16_t>(table.undefined_count + delta);
}

bool mod51_names() {
    return table.mod51_names;
}

void set_mod51_names(bool on) {
    table.mod51_names = on;
}

}  // namespace kelvar
