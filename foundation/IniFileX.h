#pragma once
// The ini-file model: sections and entries in file order, looked up by name
// without regard to ASCII case, typed getters and setters, and load and save
// in the file's own encoding (ANSI, UTF-8, UTF-16 LE or BE, with or without
// a byte-order mark).
#include <windows.h>
#include <algorithm>
#include <map>
#include <utility>
#include <vector>
#include "foundation/zString.h"

namespace tv {

// Orders keys by their text with ASCII case folded.
template <class K>
struct less_i {
    bool operator()(const K& a, const K& b) const {
        return char_traitsi::order(a.c_str(), a.length(), b.c_str(), b.length()) < 0;
    }
};

// Key -> position of its element.
template <class V, class K>
using map_i = std::map<K, V, less_i<K>>;

// An ordered container of (key, value) pairs: the vector keeps the order of
// insertion (the order of the file), the index finds a key's position.
template <class V, class Index, class K>
class _vector_map {
public:
    typedef std::pair<K, V> element_type;
    typedef std::vector<element_type> elements_type;
    typedef typename elements_type::iterator iterator;
    typedef typename elements_type::const_iterator const_iterator;
    static const unsigned long npos = static_cast<unsigned long>(-1);

    _vector_map() : m_duplicates(false) {}

    unsigned long size() const { return static_cast<unsigned long>(m_elements.size()); }
    bool empty() const { return m_elements.empty(); }
    iterator begin() { return m_elements.begin(); }
    iterator end() { return m_elements.end(); }
    const_iterator begin() const { return m_elements.begin(); }
    const_iterator end() const { return m_elements.end(); }
    element_type& at(unsigned long pos) { return m_elements.at(pos); }
    const element_type& at(unsigned long pos) const { return m_elements.at(pos); }

    // Position of the key, or npos.
    unsigned long find(const K& key) const {
        typename Index::const_iterator it = m_index.find(key);
        return it == m_index.end() ? npos : it->second;
    }
    bool contains(const K& key) const { return find(key) != npos; }
    V* lookup(const K& key) {
        unsigned long pos = find(key);
        return pos == npos ? nullptr : &m_elements[pos].second;
    }
    const V* lookup(const K& key) const {
        unsigned long pos = find(key);
        return pos == npos ? nullptr : &m_elements[pos].second;
    }

    // Appends (key, value) unless the key exists; either way the element of
    // that key.
    element_type& insert(const K& key, const V& value) {
        unsigned long pos = find(key);
        if (pos != npos)
            return m_elements[pos];
        m_elements.push_back(element_type(key, value));
        m_index[key] = size() - 1;
        return m_elements.back();
    }
    // The value of the key, appended empty when missing.
    V& operator[](const K& key) { return insert(key, V()).second; }

    bool erase(const K& key) {
        unsigned long pos = find(key);
        if (pos == npos)
            return false;
        m_index.erase(key);
        m_elements.erase(m_elements.begin() + pos);
        for (typename Index::iterator it = m_index.begin(); it != m_index.end(); ++it)
            if (it->second > pos)
                --it->second;
        return true;
    }

    // Gives the element of `from` the key `to`, in its place. False when
    // `from` is missing or `to` exists already.
    bool rename(const K& from, const K& to) {
        unsigned long pos = find(from);
        if (pos == npos || contains(to))
            return false;
        m_index.erase(from);
        m_elements[pos].first = to;
        m_index[to] = pos;
        return true;
    }

    // Puts the element of `key` directly after the element of `after`.
    bool move_after(const K& key, const K& after) {
        unsigned long from = find(key), to = find(after);
        if (from == npos || to == npos || from == to)
            return false;
        element_type moving = m_elements[from];
        m_elements.erase(m_elements.begin() + from);
        if (to > from)
            --to;
        m_elements.insert(m_elements.begin() + to + 1, moving);
        renumber();
        return true;
    }

    // Sorts by key, ASCII case folded.
    void sort() {
        less_i<K> less;
        std::stable_sort(m_elements.begin(), m_elements.end(),
                         [&less](const element_type& a, const element_type& b) {
                             return less(a.first, b.first);
                         });
        renumber();
    }

    void clear() {
        m_elements.clear();
        m_index.clear();
    }

    // Every element's key is in the index with its current position.
    bool is_consistent() const {
        if (m_index.size() != m_elements.size())
            return false;
        for (unsigned long i = 0; i < size(); ++i) {
            typename Index::const_iterator it = m_index.find(m_elements[i].first);
            if (it == m_index.end() || it->second != i)
                return false;
        }
        return true;
    }

private:
    void renumber() {
        m_index.clear();
        for (unsigned long i = 0; i < size(); ++i)
            m_index[m_elements[i].first] = i;
    }

    elements_type m_elements;
    Index m_index;
    bool m_duplicates;
};

template <class V, class Index, class K>
const unsigned long _vector_map<V, Index, K>::npos;

template <class V, class K>
using vector_map_i = _vector_map<V, map_i<unsigned long, K>, K>;

} // namespace tv

// The value text of one entry.
class inifileentryx : public zString {
public:
    inifileentryx() {}
    inifileentryx(const zString& text) : zString(text) {}
    inifileentryx(const wchar_t* text) : zString(text) {}
};

// One section: its entries in file order.
class inifilesectionx : public tv::vector_map_i<inifileentryx, zStringI> {
public:
    virtual ~inifilesectionx() {}
};

class inifilex : public tv::vector_map_i<inifilesectionx, zStringI> {
public:
    // SaveAs flags.
    enum { SaveSorted = 1, SaveSkipEmpty = 2, SaveSetEncoding = 4 };

    inifilex();
    virtual ~inifilex();

    virtual void SetFile(const zString& path, const zString& delimiter);
    // Reads and parses the file; false when it cannot be read (the Win32 code
    // in GetLastError) or is malformed (ERROR_INVALID_DATA; the sections read
    // before the fault stay).
    virtual bool Load(const zString& path, const zString& delimiter, bool keysWithoutDelimiter);
    virtual bool Save(int flags, int encoding, bool bom);
    // Writes a new file and then puts it in the place of the old one, so a
    // failed save leaves the old file as it was.
    virtual bool SaveAs(const zString& path, int flags, int encoding, bool bom);
    virtual void SetDelimiter(const zString& delimiter);
    virtual zString GetDelimiter();
    virtual zString GetPath();
    virtual void CopySection(const zString& name, const inifilesectionx& section);
    // Copies every section of `other` into the section named
    // Format(format, text, name).
    virtual void Merge(const inifilex& other, const zString& text, const zString& format);
    // The section, created when missing.
    virtual inifilesectionx& operator[](const zString& section);
    virtual void MoveKeyAfter(const zString& section, const zString& key, const zString& afterKey);
    virtual zString GetString(const zString& section, const zString& key, const zString& def);
    virtual void SetString(const zString& section, const zString& key, const zString& value);
    // Decimal, or hexadecimal after "0x" (0x80000000 and above give their
    // 32-bit pattern).
    virtual int GetInt(const zString& section, const zString& key, int def);
    virtual void SetInt(const zString& section, const zString& key, int value);
    // True for "Yes", "Y", "1" and "True" in any case.
    virtual bool GetBool(const zString& section, const zString& key, bool def);
    virtual void SetBool(const zString& section, const zString& key, bool value);
    virtual bool IsModified();
    virtual void SetModified(bool modified);
    virtual bool SectionExists(const zString& section);
    virtual bool KeyExists(const zString& section, const zString& key);
    virtual void GetKeyNames(const zString& section, std::vector<zString>& names);
    virtual void GetSectionNames(std::vector<zString>& names);
    // Returns the number of names in the list afterwards.
    virtual int GetSectionNamesWithPrefix(std::vector<zString>& names, const zString& prefix);
    // Values of Format(keyFormat, 0), (…, 1), … up to the first missing key
    // (the key of 0 may be missing).
    virtual void GetIndexedValues(const zString& section, std::vector<zString>& values,
                                  const zString& keyFormat);
    virtual void RenameSection(const zString& from, const zString& to);
    virtual void RenameKey(const zString& section, const zString& from, const zString& to);
    virtual void RenameSectionPrefix(const zString& from, const zString& to);
    virtual void DeleteSection(const zString& section);
    virtual void DeleteKey(const zString& section, const zString& key);
    virtual bool ClearSection(const zString& section);
    virtual void Clear();
    virtual void DeleteSectionsWithPrefix(const zString& prefix);
    virtual void SortAll();
    virtual void SortSections();
    virtual void SortAllKeys();
    virtual void SortKeys(inifilesectionx& section);
    virtual void SortKeys(const zString& section);
    // -1 not chosen, 0 ANSI, 1200 UTF-16 LE, 1201 UTF-16 BE, 65001 UTF-8.
    virtual void SetEncoding(int encoding);
    virtual void SetBom(bool bom);
    virtual DWORD GetLastError();
    // The path of the last save that failed.
    virtual zString GetExtraString();

    int GetEncoding() const { return m_encoding; }
    bool GetBom() const { return m_bom; }

private:
    typedef tv::vector_map_i<inifilesectionx, zStringI> sections_type;
    const inifilesectionx* FindSection(const zString& section) const;
    inifilesectionx* FindSection(const zString& section);
    bool WriteFile(const zString& path);

    zString m_path;
    bool m_keysWithoutDelimiter;
    bool m_modified;
    zString m_delimiter;
    int m_encoding;
    bool m_bom;
    DWORD m_lastError;
    zString m_failedSavePath;
};

// One value from a file in one call; the default when the file cannot be
// loaded.
int ReadIniValue(const zString& path, const zString& section, const zString& key, int def);
zString ReadIniString(const zString& path, const zString& section, const zString& key,
                      const zString& def);
