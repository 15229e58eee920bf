/*
 * Keeps the path from a root folder to the listed one as a doubly linked chain, whose first node
 * is a member and whose later nodes are on the heap. The current node is the last of the chain.
 * Entering a folder appends a node, going back cuts the tail, and navigating replaces everything
 * after the root. These moves have the base class list the target folder first and change the
 * chain only once that has succeeded.
 */
#include "dual_pane/ShellListTreeCtrl.h"

#include <shlwapi.h>

#include <vector>

namespace trovana {

CShellListTreeCtrl::~CShellListTreeCtrl()
{
    CutAfter(&m_root);
}

// Frees the nodes behind the given one, which itself stays. The current node may be among those
// freed, so callers must set m_current afresh before it is used again.
void CShellListTreeCtrl::CutAfter(Node* node)
{
    Node* next = node->next;
    node->next = nullptr;
    while (next) {
        Node* after = next->next;
        delete next;
        next = after;
    }
}

// Counts the steps from the root to the current node: 0 at the root, 2 for root, A, B with B
// current.
size_t CShellListTreeCtrl::Depth() const
{
    size_t depth = 0;
    for (const Node* n = &m_root; n != m_current && n->next; n = n->next)
        ++depth;
    return depth;
}

bool CShellListTreeCtrl::fillFromFolder(IShellFolder* folder, LPCITEMIDLIST absolute, ULONG attributes)
{
    // The reference and the copied list last through the fill, and the root takes them over only
    // when it succeeds.
    vmo::ComPtr<IShellFolder> keep(folder);
    CPidl copy(PidlCopy(absolute));
    CutAfter(&m_root);
    m_current = &m_root;
    if (!CShellListCtrl::fillFromFolder(folder, absolute, attributes))
        return false;
    m_root.folder = keep;
    m_root.absolute = std::move(copy);
    // The root has no previous node, hence no id relative to one; FolderDisplayName splits its
    // absolute list instead.
    m_root.relative.Free();
    m_root.attributes = attributes;
    m_current = &m_root;
    return true;
}

bool CShellListTreeCtrl::Enter(int index)
{
    if (index < 0 || index >= ItemCount())
        return false;
    tag_shellitem* item = ItemData(index);
    if (!item || !(item->attributes & SFGAO_FOLDER) || !item->parent)
        return false;
    vmo::ComPtr<IShellFolder> child;
    if (FAILED(item->parent->BindToObject(item->relative, nullptr, IID_IShellFolder, child.ReceiveVoid())) ||
        !child)
        return false;
    // The fill deletes the items: keep what the node needs first.
    Node* node = new Node;
    node->folder = child;
    node->absolute.AssignCopy(item->absolute);
    node->relative.AssignCopy(item->relative);
    node->attributes = item->attributes;
    if (!CShellListCtrl::fillFromFolder(child.Get(), node->absolute, node->attributes)) {
        delete node;
        return false;
    }
    CutAfter(m_current);
    node->prev = m_current;
    m_current->next = node;
    m_current = node;
    return true;
}

// At the root there is nowhere to go, which counts as success and lists nothing. Elsewhere Depth()
// is at least 1, so the subtraction cannot wrap.
bool CShellListTreeCtrl::Up()
{
    if (m_current == &m_root)
        return true;
    return Back(Depth() - 1);
}

bool CShellListTreeCtrl::Back(size_t depth)
{
    Node* node = &m_root;
    for (size_t i = 0; i < depth && node != m_current; ++i)
        node = node->next;
    // The walk stops at the current node, so a depth equal to or beyond the present one ends here.
    // With Depth() 3, Back(1) lists the first node after the root and frees the two behind it,
    // while Back(3) returns false.
    if (node == m_current || !node || !node->folder)
        return false;
    if (!CShellListCtrl::fillFromFolder(node->folder.Get(), node->absolute, node->attributes))
        return false;
    CutAfter(node);
    m_current = node;
    return true;
}

// Goes as deep as it can: the walk ends at the first id that the filter leaves out or that cannot
// be bound, and the last folder reached is listed. If C fails in A, B, C, then B is listed and the
// result is still true. When not even the first id works, the root is listed.
bool CShellListTreeCtrl::Navigate(LPCITEMIDLIST absolute)
{
    if (!m_root.folder)
        return false;
    // Skip the root's own ids when the list starts with them; any other list is walked from
    // the root's folder.
    LPCITEMIDLIST rest = PidlRestAfter(absolute, m_root.absolute);
    if (!rest)
        rest = absolute;

    // The new nodes are owned by this vector until the fill succeeds; until then the existing
    // history is untouched.
    std::vector<Node*> chain;
    auto dropChain = [&chain] {
        for (Node* n : chain)
            delete n;
        chain.clear();
    };
    IShellFolder* folder = m_root.folder.Get();
    LPCITEMIDLIST prevAbsolute = m_root.absolute;
    for (LPCITEMIDLIST id = rest; !PidlIsEmpty(id); id = PidlNext(id)) {
        CPidl one(PidlFirstId(id));
        if (one.IsNull())
            break;
        ULONG attributes = PANE_DISPLAY_ATTRIBUTES;
        if (FilterItem(folder, one, attributes))
            break;
        vmo::ComPtr<IShellFolder> child;
        if (FAILED(folder->BindToObject(one, nullptr, IID_IShellFolder, child.ReceiveVoid())) || !child)
            break;
        Node* node = new Node;
        node->folder = child;
        // The absolute list is joined before the id is moved into the node, since the move gives
        // it away.
        node->absolute.Take(PidlConcat(prevAbsolute, one));
        node->relative = std::move(one);
        node->attributes = attributes;
        chain.push_back(node);
        folder = node->folder.Get();
        prevAbsolute = node->absolute;
    }
    bool ok;
    if (chain.empty())
        ok = CShellListCtrl::fillFromFolder(m_root.folder.Get(), m_root.absolute, m_root.attributes);
    else
        ok = CShellListCtrl::fillFromFolder(chain.back()->folder.Get(), chain.back()->absolute,
                                            chain.back()->attributes);
    if (!ok) {
        dropChain();
        return false;
    }
    CutAfter(&m_root);
    Node* last = &m_root;
    for (Node* n : chain) {
        n->prev = last;
        last->next = n;
        last = n;
    }
    // The nodes now belong to the linked history, so the vector only forgets them.
    chain.clear();
    m_current = last;
    return true;
}

// Empties the list and the history. With keepRoot the root folder is bound again but not listed;
// otherwise the root's folder and list are dropped too.
void CShellListTreeCtrl::Clear(bool keepRoot)
{
    DrainRequests();
    if (m_hWnd)
        DeleteAllItems();
    CutAfter(&m_root);
    m_current = &m_root;
    ReleaseBound();
    if (keepRoot) {
        m_si.spFolder = m_root.folder;
        m_si.pidl.AssignCopy(m_root.absolute);
        m_si.attributes = m_root.attributes;
    } else {
        m_root.folder.Reset();
        m_root.absolute.Free();
        m_root.attributes = 0;
    }
}

std::wstring CShellListTreeCtrl::FolderDisplayName()
{
    vmo::ComPtr<IShellFolder> asked;
    CPidl local;
    LPCITEMIDLIST id = nullptr;
    // A folder is named by the folder that holds it: here the previous node's, with the single
    // relative id.
    if (m_current != &m_root && m_current->prev) {
        asked = m_current->prev->folder;
        id = m_current->relative;
    } else {
        if (!m_root.folder)
            return std::wstring();
        // The root names itself through the folder that holds it.
        if (!SplitPidl(m_root.absolute, asked, local))
            return std::wstring();
        id = local;
    }
    if (!asked)
        return std::wstring();
    STRRET name = {};
    if (FAILED(asked->GetDisplayNameOf(id, SHGDN_FORADDRESSBAR, &name)))
        return std::wstring();
    wchar_t text[520] = {};
    // StrRetToBufW also frees a string the folder allocated for the name, so nothing is left to
    // release here.
    if (FAILED(::StrRetToBufW(&name, id, text, 520)))
        return L"?????";
    return text;
}

}  // namespace trovana
