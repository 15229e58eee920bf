// A pane with a history of the folders entered from its root, so the user can go one folder
// up and type a path. fillFromFolder makes a new root; enter, up and navigate move within the
// history through the base fill, and each leaves pane and history as they were on failure.
#pragma once

#include <string>

#include "dual_pane/ShellListCtrl.h"

namespace trovana {

class CShellListTreeCtrl : public CShellListCtrl {
public:
    struct Node {
        Node* prev = nullptr;
        Node* next = nullptr;
        vmo::ComPtr<IShellFolder> folder;
        CPidl absolute;
        CPidl relative;  // the id within the previous node's folder
        ULONG attributes = 0;
    };

    explicit CShellListTreeCtrl(int kind) : CShellListCtrl(kind) { m_current = &m_root; }
    ~CShellListTreeCtrl() override;

    bool fillFromFolder(IShellFolder* folder, LPCITEMIDLIST absolute, ULONG attributes) override;

    bool Enter(int index);
    bool Up();
    // Lists the folder of the history at depth (0: the root) and makes it the current one;
    // nothing when the current folder is not below it, and pane and history stay as they
    // were when it cannot be listed.
    bool Back(size_t depth);
    // Walks from the root id by id; a list that begins with the root's own list is taken from
    // there.
    bool Navigate(LPCITEMIDLIST absolute);
    void Clear(bool keepRoot);
    // The address-bar name of the current folder; "?????" when it cannot be converted, empty
    // when there is no folder.
    std::wstring FolderDisplayName();

    bool AtRoot() const { return m_current == &m_root; }
    // Nodes after the root up to the current one.
    size_t Depth() const;
    const Node& Current() const { return *m_current; }
    const Node& Root() const { return m_root; }

private:
    // Deletes the nodes after node.
    static void CutAfter(Node* node);

    Node m_root;
    Node* m_current;
};

}  // namespace trovana
