// A queue of requests between the user-interface thread and a worker, served last in, first
// out: new nodes go to the front and the worker takes from the front, so the pictures just
// scrolled into view come first. Every operation runs under the queue's lock; the event
// tells the worker there is work (manual-reset: set while nodes remain).
#pragma once

#include <windows.h>

#include "common/CriticalSection.h"
#include "common/EventHandle.h"

namespace trovana {

template <class T>
class Queue;

template <class T>
class QueueNode {
public:
    explicit QueueNode(T* request) : m_request(request) {}
    // A node destroyed while queued takes itself out first.
    ~QueueNode();
    QueueNode(const QueueNode&) = delete;
    QueueNode& operator=(const QueueNode&) = delete;

    T* Request() const { return m_request; }
    // Hands the request to the caller.
    T* ReleaseRequest()
    {
        T* r = m_request;
        m_request = nullptr;
        return r;
    }

private:
    friend class Queue<T>;
    T* m_request;
    QueueNode* m_next = nullptr;
    QueueNode* m_prev = nullptr;
    Queue<T>* m_queue = nullptr;
};

template <class T>
class Queue {
public:
    explicit Queue(bool manualReset) : m_manualReset(manualReset), m_event(manualReset, false) {}
    virtual ~Queue() { Drain(); }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    void Push(QueueNode<T>* node)
    {
        CriticalSectionGuard guard(m_lock);
        node->m_prev = nullptr;
        node->m_next = m_first;
        if (m_first)
            m_first->m_prev = node;
        m_first = node;
        if (!m_last)
            m_last = node;
        node->m_queue = this;
        ++m_count;
        if (m_manualReset || m_count == 1)
            m_event.Set();
    }

    // The front node, or null when empty.
    QueueNode<T>* Pop()
    {
        CriticalSectionGuard guard(m_lock);
        QueueNode<T>* node = m_first;
        if (node)
            Unlink(node);
        return node;
    }

    void Remove(QueueNode<T>* node)
    {
        CriticalSectionGuard guard(m_lock);
        if (node->m_queue == this)
            Unlink(node);
    }

    // Deletes every node with its request.
    void Drain()
    {
        while (QueueNode<T>* node = Pop()) {
            delete node->ReleaseRequest();
            delete node;
        }
    }

    size_t Count()
    {
        CriticalSectionGuard guard(m_lock);
        return m_count;
    }
    EventHandle& Event() { return m_event; }

private:
    void Unlink(QueueNode<T>* node)
    {
        if (node->m_prev)
            node->m_prev->m_next = node->m_next;
        else
            m_first = node->m_next;
        if (node->m_next)
            node->m_next->m_prev = node->m_prev;
        else
            m_last = node->m_prev;
        node->m_next = node->m_prev = nullptr;
        node->m_queue = nullptr;
        --m_count;
        if (m_manualReset) {
            if (m_count == 0)
                m_event.Reset();
        } else if (m_count > 0) {
            m_event.Set();
        }
    }

    const bool m_manualReset;
    QueueNode<T>* m_first = nullptr;
    QueueNode<T>* m_last = nullptr;
    size_t m_count = 0;
    CriticalSection m_lock;
    EventHandle m_event;
};

template <class T>
QueueNode<T>::~QueueNode()
{
    if (m_queue)
        m_queue->Remove(this);
}

}  // namespace trovana
