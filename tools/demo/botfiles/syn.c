// Synonyms of the demo's chat: words a bot reads as the same.
1
{
  [("hello", 1), ("hi", 1), ("hey", 1)]
  [("bye", 1), ("see you", 1)]
}
