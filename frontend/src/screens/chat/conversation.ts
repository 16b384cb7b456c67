// The conversation record as the native store keeps it and the commands
// carry it: get_conversation answers a Conversation, save_conversation takes
// one (the store stamps the times itself), list_conversations answers the
// summaries. Times are milliseconds since 1970.
export interface ChatMessage {
  role: string;
  content: string;
}

export interface Conversation {
  id: string;
  name?: string | null;
  domain_context: string;
  messages: ChatMessage[];
  created_at: number;
  updated_at: number;
  is_archived: boolean;
  is_trash: boolean;
  chat_session_id?: string | null;
}

// What save_conversation needs: the times and flags may be left out.
export type ConversationInput = Omit<Conversation, "created_at" | "updated_at" | "is_archived" | "is_trash"> &
  Partial<Pick<Conversation, "created_at" | "updated_at" | "is_archived" | "is_trash">>;

export interface ConversationSummary {
  id: string;
  name?: string | null;
  domain_context: string;
  updated_at: number;
  is_archived: boolean;
  is_trash: boolean;
  message_count: number;
  chat_session_id?: string | null;
}
