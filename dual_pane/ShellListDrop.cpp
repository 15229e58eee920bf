// The pane as a drop target: it forwards to the shell's drop target of the folder item under
// the point, else to the bound folder's own view target, and highlights the item in use.
// An inner target that is given up before its Drop is told DragLeave first; one that has
// its Drop belongs to that call alone.
#include "dual_pane/ShellListCtrl.h"

namespace trovana {

void CShellListCtrl::Unhighlight()
{
    if (m_hilite >= 0) {
        LVITEMW item = {};
        item.stateMask = LVIS_DROPHILITED;
        item.state = 0;
        ::SendMessageW(m_hWnd, LVM_SETITEMSTATE, m_hilite, reinterpret_cast<LPARAM>(&item));
        m_hilite = -1;
    }
}

void CShellListCtrl::StopInner()
{
    if (m_inner)
        m_inner->DragLeave();
    m_inner.Reset();
}

void CShellListCtrl::PickTarget(POINTL pt, bool enterInner, DWORD keys, DWORD* effect)
{
    LVHITTESTINFO hit = {};
    hit.pt.x = pt.x;
    hit.pt.y = pt.y;
    ::ScreenToClient(m_hWnd, &hit.pt);
    int index = static_cast<int>(::SendMessageW(m_hWnd, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    if (index != m_hilite || (index == -1 && !m_inner)) {
        if (index != m_hilite) {
            Unhighlight();
            StopInner();
        }
        tag_shellitem* item = ItemData(index);
        if (item && (item->attributes & SFGAO_FOLDER) && item->parent) {
            vmo::ComPtr<IDropTarget> target;
            LPCITEMIDLIST one = item->relative.Get();
            if (SUCCEEDED(item->parent->GetUIObjectOf(ParentWindow(), 1, &one, IID_IDropTarget, nullptr,
                                                      target.ReceiveVoid())) &&
                AdoptInner(target, enterInner, keys, pt, effect)) {
                m_hilite = index;
                LVITEMW state = {};
                state.stateMask = LVIS_DROPHILITED;
                state.state = LVIS_DROPHILITED;
                ::SendMessageW(m_hWnd, LVM_SETITEMSTATE, index, reinterpret_cast<LPARAM>(&state));
            }
        }
    }
    if (!m_inner && m_si.spFolder) {
        vmo::ComPtr<IDropTarget> target;
        if (SUCCEEDED(m_si.spFolder->CreateViewObject(ParentWindow(), IID_IDropTarget, target.ReceiveVoid())))
            AdoptInner(target, enterInner, keys, pt, effect);
    }
}

bool CShellListCtrl::AdoptInner(vmo::ComPtr<IDropTarget>& target, bool enterInner, DWORD keys, POINTL pt,
                                DWORD* effect)
{
    if (!target)
        return false;
    DWORD probe = effect ? *effect : DROPEFFECT_NONE;
    if (enterInner && FAILED(target->DragEnter(m_dragData.Get(), keys, pt, &probe)))
        return false;
    m_inner = target;
    return true;
}

STDMETHODIMP CShellListCtrl::DragEnter(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect)
{
    StopInner();
    Unhighlight();
    m_dragData = data;
    PickTarget(pt, false, keys, effect);
    if (!m_inner)
        return E_FAIL;
    return m_inner->DragEnter(data, keys, pt, effect);
}

STDMETHODIMP CShellListCtrl::DragOver(DWORD keys, POINTL pt, DWORD* effect)
{
    PickTarget(pt, true, keys, effect);
    if (!m_inner)
        return E_FAIL;
    return m_inner->DragOver(keys, pt, effect);
}

STDMETHODIMP CShellListCtrl::DragLeave()
{
    StopInner();
    m_dragData.Reset();
    Unhighlight();
    return S_OK;
}

STDMETHODIMP CShellListCtrl::Drop(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect)
{
    m_dragData = data;
    PickTarget(pt, true, keys, effect);
    // The inner Drop may run a message loop (a copy with its progress), in which another
    // drag over the pane begins and takes targets of its own. So the pane lets go of this
    // drag first: the target is this call's own reference, has its Drop and is never told
    // DragLeave, and whatever the pane holds afterwards belongs to the other drag.
    vmo::ComPtr<IDropTarget> inner;
    inner.Swap(m_inner);
    Unhighlight();
    m_dragData.Reset();
    return inner ? inner->Drop(data, keys, pt, effect) : E_FAIL;
}

}  // namespace trovana
