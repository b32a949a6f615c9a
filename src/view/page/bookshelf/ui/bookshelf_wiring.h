#pragma once

class AppRouter;

// Puts the bookshelf into the program: the page of BookshelfRoute, the reader navigation of
// opening a book, and the import sheet the queue opens by itself.
void installBookshelf(AppRouter &router);
